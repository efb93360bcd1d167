// Little-endian field access at explicit byte offsets of a record buffer.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <cstring>
#include <string>
#include <string_view>

namespace tarn::le {

inline std::uint8_t u8(const unsigned char* p, std::size_t off) { return p[off]; }
inline std::uint16_t u16(const unsigned char* p, std::size_t off) {
  return static_cast<std::uint16_t>(p[off] | (p[off + 1] << 8));
}
inline std::uint32_t u32(const unsigned char* p, std::size_t off) {
  return static_cast<std::uint32_t>(p[off]) | (static_cast<std::uint32_t>(p[off + 1]) << 8) |
         (static_cast<std::uint32_t>(p[off + 2]) << 16) |
         (static_cast<std::uint32_t>(p[off + 3]) << 24);
}
inline std::int16_t s16(const unsigned char* p, std::size_t off) {
  return static_cast<std::int16_t>(u16(p, off));
}
inline void put_u8(unsigned char* p, std::size_t off, std::uint8_t v) { p[off] = v; }
inline void put_u16(unsigned char* p, std::size_t off, std::uint16_t v) {
  p[off] = static_cast<unsigned char>(v);
  p[off + 1] = static_cast<unsigned char>(v >> 8);
}
inline void put_u32(unsigned char* p, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[off + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A NUL-terminated text field of `size` bytes: the text up to its first NUL
// (or the whole field when it holds none), cut at `max_chars`.
inline std::string text(const unsigned char* p, std::size_t off, std::size_t size,
                        std::size_t max_chars = std::string::npos) {
  const char* s = reinterpret_cast<const char*>(p + off);
  std::size_t n = 0;
  while (n < size && s[n] != '\0') ++n;
  if (n > max_chars) n = max_chars;
  return std::string(s, n);
}
// Writes a text into a field of `size` bytes, zero-filled, always terminated.
inline void put_text(unsigned char* p, std::size_t off, std::size_t size, std::string_view v) {
  std::memset(p + off, 0, size);
  std::size_t n = v.size() < size ? v.size() : size - 1;
  std::memcpy(p + off, v.data(), n);
}

// One field of a record layout: its byte offset and its size. A layout is a
// table of these, so that reading and writing a record name the same place.
struct Field {
  std::size_t offset;
  std::size_t size;
};

inline std::uint8_t u8(const unsigned char* p, Field f) {
  assert(f.size == 1);
  return u8(p, f.offset);
}
inline std::uint16_t u16(const unsigned char* p, Field f) {
  assert(f.size == 2);
  return u16(p, f.offset);
}
inline std::uint32_t u32(const unsigned char* p, Field f) {
  assert(f.size == 4);
  return u32(p, f.offset);
}
inline std::int16_t s16(const unsigned char* p, Field f) {
  assert(f.size == 2);
  return s16(p, f.offset);
}
inline std::string text(const unsigned char* p, Field f, std::size_t max_chars = std::string::npos) {
  return text(p, f.offset, f.size, max_chars);
}

// True when every field of [first, last) lies inside a record of
// `record_size` bytes and no two of them share a byte: a layout table checks
// itself with this.
constexpr bool fields_fit(const Field* first, const Field* last, std::size_t record_size) {
  for (const Field* a = first; a != last; ++a) {
    if (a->size == 0 || a->offset + a->size > record_size) return false;
    for (const Field* b = a + 1; b != last; ++b) {
      if (a->offset < b->offset + b->size && b->offset < a->offset + a->size) return false;
    }
  }
  return true;
}
constexpr bool fields_fit(std::initializer_list<Field> fields, std::size_t record_size) {
  return fields_fit(fields.begin(), fields.end(), record_size);
}

}  // namespace tarn::le
