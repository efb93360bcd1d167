// Local time and strftime patterns.
#pragma once

#include <ctime>
#include <string>

namespace tarn::platform {

std::time_t now_seconds();
// Formats `t` as local time with a strftime pattern.
std::string format_local_time(const char* pattern, std::time_t t);
// The calendar year of `t` in local time.
int local_year(std::time_t t);

}  // namespace tarn::platform
