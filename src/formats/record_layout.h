// The one form of a fixed-size record layout: a table of columns, each a
// field (offset and size) and the member of the record's struct it holds.
// The decoder and the encoder both walk the table, so reading and writing
// name the same place, and the table checks itself at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/le.h"

namespace tarn::record {

template <typename R>
using Member = std::variant<std::string R::*, std::uint32_t R::*, std::uint16_t R::*, std::int16_t R::*,
                            std::uint8_t R::*, std::int8_t R::*>;

// One column: where the field lies and which member it fills. Numbers are
// little-endian and as wide as their member; texts are NUL-terminated,
// zero-filled when written, and keep at most `max_chars` characters when read.
template <typename R>
struct Column {
  le::Field field;
  Member<R> member;
  std::size_t max_chars = std::string::npos;
};

namespace detail {

template <typename R, typename M>
using MemberType = std::remove_cvref_t<decltype(std::declval<R&>().*std::declval<M>())>;

// The width a member's type asks for: 0 for a text (any width).
template <typename R>
constexpr std::size_t width_of(const Member<R>& member) {
  return std::visit(
      [](auto m) -> std::size_t {
        using T = MemberType<R, decltype(m)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return 0;
        } else {
          return sizeof(T);
        }
      },
      member);
}

inline void put(unsigned char* out, le::Field f, const std::string& v) { le::put_text(out, f.offset, f.size, v); }
inline void put(unsigned char* out, le::Field f, std::uint32_t v) { le::put_u32(out, f.offset, v); }
inline void put(unsigned char* out, le::Field f, std::uint16_t v) { le::put_u16(out, f.offset, v); }
inline void put(unsigned char* out, le::Field f, std::int16_t v) {
  le::put_u16(out, f.offset, static_cast<std::uint16_t>(v));
}
inline void put(unsigned char* out, le::Field f, std::uint8_t v) { le::put_u8(out, f.offset, v); }
inline void put(unsigned char* out, le::Field f, std::int8_t v) {
  le::put_u8(out, f.offset, static_cast<std::uint8_t>(v));
}

inline void get(const unsigned char* in, le::Field f, std::size_t max_chars, std::string& v) {
  v = le::text(in, f, max_chars);
}
inline void get(const unsigned char* in, le::Field f, std::size_t, std::uint32_t& v) { v = le::u32(in, f); }
inline void get(const unsigned char* in, le::Field f, std::size_t, std::uint16_t& v) { v = le::u16(in, f); }
inline void get(const unsigned char* in, le::Field f, std::size_t, std::int16_t& v) { v = le::s16(in, f); }
inline void get(const unsigned char* in, le::Field f, std::size_t, std::uint8_t& v) { v = le::u8(in, f); }
inline void get(const unsigned char* in, le::Field f, std::size_t, std::int8_t& v) {
  v = static_cast<std::int8_t>(le::u8(in, f));
}

}  // namespace detail

// The self-check of a layout: every field lies inside a record of
// `record_size` bytes, no two share a byte, a number's field is as wide as
// its member, and a text keeps fewer characters than its field has bytes
// (room for the NUL the encoder always writes).
template <typename R, std::size_t N>
constexpr bool fits(const Column<R> (&table)[N], std::size_t record_size) {
  std::array<le::Field, N> fields{};
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t width = detail::width_of<R>(table[i].member);
    if (width != 0 && width != table[i].field.size) return false;
    if (width == 0 && table[i].max_chars != std::string::npos && table[i].max_chars >= table[i].field.size) {
      return false;
    }
    fields[i] = table[i].field;
  }
  return le::fields_fit(fields.data(), fields.data() + N, record_size);
}

// True when the fields follow each other without gaps from byte 0 to the
// record's end, in the table's order.
template <typename R, std::size_t N>
constexpr bool packed(const Column<R> (&table)[N], std::size_t record_size) {
  std::size_t at = 0;
  for (const Column<R>& c : table) {
    if (c.field.offset != at) return false;
    at += c.field.size;
  }
  return at == record_size;
}

// The field that holds `member`; {0, 0} when the table has none.
template <typename R, std::size_t N, typename T>
constexpr le::Field field_of(const Column<R> (&table)[N], T R::*member) {
  for (const Column<R>& c : table) {
    if (std::holds_alternative<T R::*>(c.member) && std::get<T R::*>(c.member) == member) return c.field;
  }
  return {0, 0};
}

// Writes `r` into the `record_size` bytes at `out`: every column at its
// field, the bytes no column names zero.
template <typename R, std::size_t N>
void encode(const Column<R> (&table)[N], std::size_t record_size, const R& r, unsigned char* out) {
  std::memset(out, 0, record_size);
  for (const Column<R>& c : table) {
    std::visit([&](auto member) { detail::put(out, c.field, r.*member); }, c.member);
  }
}

// Reads every column of the record at `in`; members without a column keep
// their defaults.
template <typename R, std::size_t N>
R decode(const Column<R> (&table)[N], const unsigned char* in) {
  R r{};
  for (const Column<R>& c : table) {
    std::visit([&](auto member) { detail::get(in, c.field, c.max_chars, r.*member); }, c.member);
  }
  return r;
}

}  // namespace tarn::record
