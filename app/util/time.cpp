/*
 * Turns a system-clock time point into local-time text. One helper breaks it into calendar fields
 * with localtime_r, another prints those fields to the second, and the public functions either add
 * a +hh:mm zone or use the day.month.year form.
 */
#include "time.hpp"

#include <cstdio>
#include <ctime>

namespace zelvora {

namespace {

std::tm local_tm(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string format_local(const std::tm &tm) {
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

} // namespace

std::string local_iso_timestamp(std::chrono::system_clock::time_point when) {
  const std::tm tm = local_tm(when);
  // strftime's %z gives +0200; the stored form is +02:00.
  const long offset = tm.tm_gmtoff;
  const long abs_offset = offset < 0 ? -offset : offset;
  char zone[16];
  // Sign and magnitude are split so the sign is printed once: an offset of -16200 seconds gives
  // hours 4, minutes 30, "-04:30".
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', abs_offset / 3600,
                (abs_offset % 3600) / 60);
  return format_local(tm) + zone;
}

std::string local_iso_now() { return local_iso_timestamp(std::chrono::system_clock::now()); }

std::string local_iso_timestamp_no_zone(std::chrono::system_clock::time_point when) {
  return format_local(local_tm(when));
}

std::string local_iso_now_no_zone() {
  return local_iso_timestamp_no_zone(std::chrono::system_clock::now());
}

std::string local_day_time_now() {
  const std::tm tm = local_tm(std::chrono::system_clock::now());
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%d.%m.%Y, %H:%M", &tm);
  // strftime returns 0 when the text does not fit, which yields an empty string.
  return std::string(buf, n);
}

} // namespace zelvora
