// The BBS's users: generated names and the fields of their user records.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "bytes.h"
#include "rng.h"

namespace bbssim {

struct Person {
  std::string name;  // code page 850, upper case, at most 28 characters
  std::string address, city, phone, birth;
  std::uint8_t status = 0;  // 0 active, 1 get lost, 2 killed
  std::int16_t time_limit = 0, time_left = 0;
  std::uint16_t time_bank = 0;
  std::uint32_t times_on = 0, msgs_left = 0, msgs_read = 0, msgs_grabbed = 0;
  std::uint32_t uploads = 0, downloads = 0, kbytes_up = 0, kbytes_down = 0;
  std::uint32_t last_on = 0, bytes_down_today = 0;
};

constexpr int kMaxUsers = 5000;
constexpr const char* kSysopName = "SYSOP";

// `count` users; record 0 is the SysOp. `now` is a local midnight: the
// SysOp's last call is then, the others' on the days before. Names are unique in a stronger sense
// than equality: once Ä and Ö are folded to A and O, no name occurs inside
// another one, so the console's substring lookup of a caller always finds
// that caller's own record.
std::vector<Person> make_people(Rng& rng, int count, std::time_t now);

// The user record of a person, every byte at its offset; the bytes the
// console does not read hold other plausible BBS data drawn from rng.
Bytes encode_user(const Person& p, Rng& rng);

// The nick a user calls themselves by (at most 10 characters), derived from
// the name alone so that every command gives the same nick.
std::string nick_for(const std::string& name);

// Ä, Ö, ä, ö to A, O, a, o.
std::string fold_name(const std::string& name);

}  // namespace bbssim
