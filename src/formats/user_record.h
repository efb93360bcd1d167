// The BBS user file bbbsuser.dat: a plain array of 273-byte records with no
// header, read only. The one description of its layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/record_layout.h"
#include "platform/le.h"

namespace tarn {

inline constexpr std::size_t kUserRecordSize = 273;

// Where the name lies: a whole-file search for a name reads this field
// alone.
inline constexpr le::Field kUserNameField{0, 46};

enum class UserStatus : std::uint8_t { Active = 0, GetLost = 1, Killed = 2 };

struct UserRecord {
  std::string name;
  std::string address;
  std::string city;
  std::string phone;
  std::string birth;
  std::uint8_t status = 0;  // a UserStatus, or any other value as stored
  std::int16_t time_limit = 0;
  std::int16_t time_left = 0;
  std::uint16_t time_bank = 0;
  std::uint32_t times_on = 0;
  std::uint32_t msgs_left = 0;
  std::uint32_t msgs_read = 0;
  std::uint32_t msgs_grabbed = 0;
  std::uint32_t uploads = 0;
  std::uint32_t downloads = 0;
  std::uint32_t kbytes_up = 0;
  std::uint32_t kbytes_down = 0;
  std::uint32_t last_on = 0;  // packed date in the high 16 bits, time of day in the low
  std::uint32_t bytes_down_today = 0;
};

// The fields read from a user record, each at its offset and width: read
// by the decoder, or one at a time in place through user_field.
using UserColumn = record::Column<UserRecord>;
inline constexpr UserColumn kUserLayout[] = {
    {kUserNameField, &UserRecord::name},
    {{46, 30}, &UserRecord::address},
    {{76, 30}, &UserRecord::city},
    {{106, 18}, &UserRecord::phone},
    {{124, 18}, &UserRecord::birth},
    {{142, 1}, &UserRecord::status},
    {{151, 2}, &UserRecord::time_limit},
    {{153, 2}, &UserRecord::time_left},
    {{157, 2}, &UserRecord::time_bank},
    {{161, 4}, &UserRecord::times_on},
    {{169, 4}, &UserRecord::msgs_left},
    {{177, 4}, &UserRecord::msgs_read},
    {{185, 4}, &UserRecord::msgs_grabbed},
    {{193, 4}, &UserRecord::uploads},
    {{201, 4}, &UserRecord::downloads},
    {{209, 4}, &UserRecord::kbytes_up},
    {{217, 4}, &UserRecord::kbytes_down},
    {{241, 4}, &UserRecord::last_on},
    {{253, 4}, &UserRecord::bytes_down_today},
};
static_assert(record::fits(kUserLayout, kUserRecordSize));


// The field of the table that holds `member`, for a tally that reads a
// number in place without decoding the record's texts (found when
// compiled, so a hot loop pays nothing for the search).
template <typename T>
consteval le::Field user_field(T UserRecord::*member) {
  const le::Field f = record::field_of(kUserLayout, member);
  return f.size != 0 ? f : throw "no such field";
}

// Reads the fields of one 273-byte record at their offsets (the file is
// never written, so the record has no encoder).
UserRecord parse_user_record(const unsigned char* rec);

// The packed date of last_on: day 1-31 in bits 16-20, month in bits 21-24,
// year - 1980 in bits 25-31.
struct PackedDate {
  int day;
  int month;
  int year;  // full year
};
PackedDate last_on_date(std::uint32_t last_on);

// Ä Ö ä ö (code page 850) become A O a o; every other byte stays.
constexpr char fold_letter(char c) {
  switch (static_cast<unsigned char>(c)) {
    case 0x8E: return 'A';  // Ä
    case 0x99: return 'O';  // Ö
    case 0x84: return 'a';  // ä
    case 0x94: return 'o';  // ö
    default: return c;
  }
}
// The same in the first `count` bytes, in place.
void fold_in_place(char* text, std::size_t count);
// Ä Ö ä ö (code page 850) become A O a o in the whole text; nothing else changes.
std::string fold_letters(std::string_view text);
// The same, in the first kFoldedNameChars characters only.
inline constexpr std::size_t kFoldedNameChars = 30;
std::string fold_name(std::string_view text);
// a-z become A-Z (names are looked up in capitals); nothing else changes.
std::string upper_ascii(std::string text);

}  // namespace tarn
