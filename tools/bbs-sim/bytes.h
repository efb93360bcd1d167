// The stand-in BBS's own byte encoder: little-endian integers and
// NUL-terminated texts put at explicit offsets of a byte buffer. It shares
// nothing with the console, so an offset that one side gets wrong shows up as
// a disagreement between the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bbssim {

// A record or a file as raw bytes.
using Bytes = std::string;

// Errors of the stand-in: one line of text for the user.
class SimError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline void put_u8(Bytes& b, std::size_t off, std::uint8_t v) { b.at(off) = static_cast<char>(v); }

inline void put_u16(Bytes& b, std::size_t off, std::uint16_t v) {
  b.at(off) = static_cast<char>(v & 0xFF);
  b.at(off + 1) = static_cast<char>((v >> 8) & 0xFF);
}

inline void put_u32(Bytes& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(off + static_cast<std::size_t>(i)) = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::uint8_t get_u8(const Bytes& b, std::size_t off) { return static_cast<std::uint8_t>(b.at(off)); }

inline std::uint16_t get_u16(const Bytes& b, std::size_t off) {
  return static_cast<std::uint16_t>(get_u8(b, off) | (get_u8(b, off + 1) << 8));
}

inline std::uint32_t get_u32(const Bytes& b, std::size_t off) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | get_u8(b, off + static_cast<std::size_t>(i));
  return v;
}

// Text into a field of `width` bytes: the text cut to width - 1 bytes, then
// zeros up to the end of the field, so that the terminator always fits.
inline void put_text(Bytes& b, std::size_t off, std::size_t width, std::string_view text) {
  if (off + width > b.size()) throw std::out_of_range("put_text");
  std::size_t n = text.size() < width - 1 ? text.size() : width - 1;
  for (std::size_t i = 0; i < width; ++i) b[off + i] = i < n ? text[i] : '\0';
}

// The text of a field: its bytes up to the first NUL or the field's end.
inline std::string get_text(const Bytes& b, std::size_t off, std::size_t width) {
  std::string s;
  for (std::size_t i = 0; i < width && off + i < b.size() && b[off + i] != '\0'; ++i) s += b[off + i];
  return s;
}

// Appending forms, for files built as a stream (configuration records).
inline void append_u8(Bytes& b, std::uint8_t v) { b += static_cast<char>(v); }
inline void append_u16(Bytes& b, std::uint16_t v) {
  append_u8(b, static_cast<std::uint8_t>(v & 0xFF));
  append_u8(b, static_cast<std::uint8_t>(v >> 8));
}

// UTF-8 text of the source code into code page 850 bytes. Only the letters
// and the box-drawing characters the stand-in's texts use are known; any
// other non-ASCII character is a fault in those texts (std::logic_error).
std::string cp850(std::string_view utf8);

// Text from the command line: valid UTF-8 whose characters are all known is
// turned into code page 850; anything else is taken as bytes already in
// code page 850.
std::string cp850_from_argument(std::string_view text);

// Code page 850 text shown on a UTF-8 terminal (the stand-in's own output):
// the known characters back to UTF-8, other bytes from 0x80 up as '?'.
std::string utf8_from_cp850(std::string_view text);

}  // namespace bbssim
