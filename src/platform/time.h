// Local time and strftime patterns.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace tarn::platform {

std::time_t now_seconds();
// The wall clock in milliseconds since the epoch.
std::int64_t now_milliseconds();
// Formats `t` as local time with a strftime pattern.
std::string format_local_time(const char* pattern, std::time_t t);
// The local calendar day `days` days after the one of `t` (before it when
// negative), formatted with a strftime pattern. Days are counted on the
// calendar, so a change of daylight-saving time between them (a day of 23 or
// 25 hours) neither skips nor repeats one.
std::string format_local_day(const char* pattern, std::time_t t, int days);
// `t` broken down in local time, the zone as it is now (all zero when the
// system cannot convert it).
std::tm local_time(std::time_t t);
// The calendar year of `t` in local time.
int local_year(std::time_t t);

// The processor time the calling thread has used.
std::chrono::nanoseconds thread_cpu_time();

}  // namespace tarn::platform
