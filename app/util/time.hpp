#pragma once
// Local time stamps in ISO 8601 form.

#include <chrono>
#include <string>

namespace zelvora {

// 2026-05-26T11:42:00+02:00 (to the second, with the local zone offset as +hh:mm).
std::string local_iso_timestamp(std::chrono::system_clock::time_point when);
std::string local_iso_now();

// 2026-05-26T11:42:00 (to the second, local time, no zone).
std::string local_iso_timestamp_no_zone(std::chrono::system_clock::time_point when);
std::string local_iso_now_no_zone();

} // namespace zelvora
