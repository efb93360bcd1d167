/*
 * Converts between values and text, with no state kept from one call to the next. format only
 * gathers its arguments and leaves the work to vformat. escape_control and next_line go through a
 * text byte by byte, and next_line leaves its position with the caller.
 */
#include "platform/format.h"

#include <cstdio>
#include <cstring>

namespace tarn::platform {

std::string vformat(const char* fmt, va_list ap) {
  char small[512];
  va_list again;
  // The first vsnprintf uses up ap, so the second pass needs a copy of its own, ended on each way
  // out.
  va_copy(again, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  if (n < 0) {
    va_end(again);
    return std::string();
  }
  // n does not count the NUL: 511 characters still fit in small, 512 take the second pass.
  if (static_cast<std::size_t>(n) < sizeof small) {
    va_end(again);
    return std::string(small, static_cast<std::size_t>(n));
  }
  // One byte more for the NUL that vsnprintf writes; the resize below drops it.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, again);
  va_end(again);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  return text;
}

std::int64_t parse_decimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Unsigned arithmetic: an overlong number wraps instead of overflowing.
  std::uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    v = v * 10u + static_cast<std::uint64_t>(text[i] - '0');
  if (negative) v = 0u - v;
  return static_cast<std::int64_t>(v);
}

std::string error_text(int err) {
  char buf[256];
  // The GNU strerror_r: the text may be a static string instead of buf.
  return ::strerror_r(err, buf, sizeof buf);
}

std::string escape_control(std::string_view text, bool name_line_ends) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // As unsigned, bytes from 0x80 up (UTF-8 sequences) pass unchanged instead of comparing as
    // negative.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) {
      out += c;
    } else if (name_line_ends && b == '\n') {
      out += "\\n";
    } else if (name_line_ends && b == '\r') {
      out += "\\r";
    } else if (name_line_ends && b == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

std::string_view next_line(std::string_view text, std::size_t& pos) {
  std::size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) end = text.size();
  const std::string_view line = text.substr(pos, end - pos);
  // When no LF follows, pos becomes text.size() + 1; the caller must stop there, as substr throws
  // for a start past the end.
  pos = end + 1;
  return line;
}

}  // namespace tarn::platform
