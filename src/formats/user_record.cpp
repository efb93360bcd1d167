#include "formats/user_record.h"

#include <algorithm>

#include "platform/le.h"

namespace tarn {
namespace {


}  // namespace

void fold_in_place(char* text, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) text[i] = fold_letter(text[i]);
}

UserRecord parse_user_record(const unsigned char* rec) {
  namespace f = user_field;
  UserRecord u;
  u.name = le::text(rec, f::name);
  u.address = le::text(rec, f::address);
  u.city = le::text(rec, f::city);
  u.phone = le::text(rec, f::phone);
  u.birth = le::text(rec, f::birth);
  u.status = le::u8(rec, f::status);
  u.time_limit = le::s16(rec, f::time_limit);
  u.time_left = le::s16(rec, f::time_left);
  u.time_bank = le::u16(rec, f::time_bank);
  u.times_on = le::u32(rec, f::times_on);
  u.msgs_left = le::u32(rec, f::msgs_left);
  u.msgs_read = le::u32(rec, f::msgs_read);
  u.msgs_grabbed = le::u32(rec, f::msgs_grabbed);
  u.uploads = le::u32(rec, f::uploads);
  u.downloads = le::u32(rec, f::downloads);
  u.kbytes_up = le::u32(rec, f::kbytes_up);
  u.kbytes_down = le::u32(rec, f::kbytes_down);
  u.last_on = le::u32(rec, f::last_on);
  u.bytes_down_today = le::u32(rec, f::bytes_down_today);
  return u;
}

PackedDate last_on_date(std::uint32_t last_on) {
  return PackedDate{static_cast<int>((last_on >> 16) & 0x1F), static_cast<int>((last_on >> 21) & 0x0F),
                    1980 + static_cast<int>(last_on >> 25)};
}

std::string fold_letters(std::string_view text) {
  std::string s(text);
  fold_in_place(s.data(), s.size());
  return s;
}

std::string fold_name(std::string_view text) {
  std::string s(text);
  fold_in_place(s.data(), std::min(s.size(), kFoldedNameChars));
  return s;
}

std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace tarn
