// Builds BBS user-file records byte by byte at their documented offsets,
// independently of the reader under test. Every byte the reader must not
// look at, the rest of a text field after its NUL included, holds 0xEE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_util.h"

namespace testutil {

struct UserFields {
  std::string name;
  std::string address;
  std::string city;
  std::string phone;
  std::string birth;
  std::uint8_t status = 0;
  std::uint16_t time_limit = 0;  // stored bits; 0xFFFF reads as -1
  std::uint16_t time_left = 0;
  std::uint16_t time_bank = 0;
  std::uint32_t times_on = 0;
  std::uint32_t msgs_left = 0;
  std::uint32_t msgs_read = 0;
  std::uint32_t msgs_grabbed = 0;
  std::uint32_t uploads = 0;
  std::uint32_t downloads = 0;
  std::uint32_t kbytes_up = 0;
  std::uint32_t kbytes_down = 0;
  std::uint32_t last_on = 0;
  std::uint32_t bytes_down_today = 0;
};

// last_on of a calendar day: the packed date in the high 16 bits, a time of
// day that the readers ignore in the low 16.
inline std::uint32_t packed_day(int year, int month, int day) {
  return (static_cast<std::uint32_t>(year - 1980) << 25) | (static_cast<std::uint32_t>(month) << 21) |
         (static_cast<std::uint32_t>(day) << 16) | 0x5A5Au;
}

inline std::string user_record(const UserFields& u) {
  std::string b(273, '\xEE');
  auto text = [&](std::size_t off, std::size_t size, const std::string& s) {
    std::size_t n = s.size() < size ? s.size() : size - 1;
    b.replace(off, n, s.substr(0, n));
    b[off + n] = '\0';
  };
  text(0, 46, u.name);
  text(46, 30, u.address);
  text(76, 30, u.city);
  text(106, 18, u.phone);
  text(124, 18, u.birth);
  b[142] = static_cast<char>(u.status);
  store16(b, 151, u.time_limit);
  store16(b, 153, u.time_left);
  store16(b, 157, u.time_bank);
  store32(b, 161, u.times_on);
  store32(b, 169, u.msgs_left);
  store32(b, 177, u.msgs_read);
  store32(b, 185, u.msgs_grabbed);
  store32(b, 193, u.uploads);
  store32(b, 201, u.downloads);
  store32(b, 209, u.kbytes_up);
  store32(b, 217, u.kbytes_down);
  store32(b, 241, u.last_on);
  store32(b, 253, u.bytes_down_today);
  return b;
}

inline std::string user_file(const std::vector<UserFields>& users) {
  std::string b;
  for (const UserFields& u : users) b += user_record(u);
  return b;
}

}  // namespace testutil
