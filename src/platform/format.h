// printf-style formatting into a string of any length (C locale numbers),
// and the one decimal conversion of texts the operator or a file supplies.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::platform {

std::string vformat(const char* fmt, va_list ap);
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The standard decimal conversion: leading white space skipped, an optional
// sign, then the digits up to the first other character; no digits give 0.
// Exact up to 18 digits; longer numbers wrap modulo 2^64, so their low 32 bits
// (all that a 32-bit or 8-bit setting keeps) are still those of the number.
std::int64_t parse_decimal(std::string_view text);

// A text with each byte below 0x20 and 0x7F written as a visible escape,
// \xNN in lower-case hex (\x1b), all else as it stands; with `name_line_ends`,
// LF, CR and tab are written \n, \r and \t instead.
std::string escape_control(std::string_view text, bool name_line_ends = false);

// The line of `text` that starts at `pos`, without its LF (the rest of the
// text when no LF follows); `pos` moves past the LF.
std::string_view next_line(std::string_view text, std::size_t& pos);

// The system's text for an errno value, safe on any thread.
std::string error_text(int err);

}  // namespace tarn::platform
