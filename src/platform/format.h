// printf-style formatting into a string of any length (C locale numbers).
#pragma once

#include <cstdarg>
#include <string>

namespace tarn::platform {

std::string vformat(const char* fmt, va_list ap);

}  // namespace tarn::platform
