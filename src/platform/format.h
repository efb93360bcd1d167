// printf-style formatting into a string of any length (C locale numbers).
#pragma once

#include <cstdarg>
#include <string>

namespace tarn::platform {

std::string vformat(const char* fmt, va_list ap);
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tarn::platform
