// The BBS user file bbbsuser.dat: a plain array of 273-byte records with no
// header, read only. The one description of its layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/le.h"

namespace tarn {

inline constexpr std::size_t kUserRecordSize = 273;

// Where each field read from a record lies; the bytes between them are not read.
namespace user_field {
inline constexpr le::Field name{0, 46};
inline constexpr le::Field address{46, 30};
inline constexpr le::Field city{76, 30};
inline constexpr le::Field phone{106, 18};
inline constexpr le::Field birth{124, 18};
inline constexpr le::Field status{142, 1};
inline constexpr le::Field time_limit{151, 2};
inline constexpr le::Field time_left{153, 2};
inline constexpr le::Field time_bank{157, 2};
inline constexpr le::Field times_on{161, 4};
inline constexpr le::Field msgs_left{169, 4};
inline constexpr le::Field msgs_read{177, 4};
inline constexpr le::Field msgs_grabbed{185, 4};
inline constexpr le::Field uploads{193, 4};
inline constexpr le::Field downloads{201, 4};
inline constexpr le::Field kbytes_up{209, 4};
inline constexpr le::Field kbytes_down{217, 4};
inline constexpr le::Field last_on{241, 4};
inline constexpr le::Field bytes_down_today{253, 4};
}  // namespace user_field
static_assert(le::fields_fit({user_field::name, user_field::address, user_field::city, user_field::phone,
                              user_field::birth, user_field::status, user_field::time_limit,
                              user_field::time_left, user_field::time_bank, user_field::times_on,
                              user_field::msgs_left, user_field::msgs_read, user_field::msgs_grabbed,
                              user_field::uploads, user_field::downloads, user_field::kbytes_up,
                              user_field::kbytes_down, user_field::last_on, user_field::bytes_down_today},
                             kUserRecordSize));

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

// Reads the fields of one 273-byte record at their offsets.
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
