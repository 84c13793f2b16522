#pragma once
// Local time stamps in ISO 8601 form, and the German day-and-time form of the reports.

#include <chrono>
#include <string>

namespace zelvora {

// 2026-05-26T11:42:00+02:00 (to the second, with the local zone offset as +hh:mm).
std::string local_iso_timestamp(std::chrono::system_clock::time_point when);
std::string local_iso_now();

// 2026-05-26T11:42:00 (to the second, local time, no zone).
std::string local_iso_timestamp_no_zone(std::chrono::system_clock::time_point when);
std::string local_iso_now_no_zone();

// 16.12.2026, 14:05 (day.month.year, hours:minutes, local time), as reports print it.
std::string local_day_time_now();

} // namespace zelvora
