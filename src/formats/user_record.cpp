/*
 * Decodes user records by the table kUserLayout, unpacks their packed date, and folds or
 * capitalises text byte by byte, so a text keeps its length.
 */
#include "formats/user_record.h"

#include <algorithm>

#include "formats/record_layout.h"
#include "platform/le.h"

namespace tarn {
void fold_in_place(char* text, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) text[i] = fold_letter(text[i]);
}

UserRecord parse_user_record(const unsigned char* rec) { return record::decode(kUserLayout, rec); }

// 0x58CF0000 gives day 15, month 6 and year 1980 + 44 = 2024; 0 gives day 0 and month 0, which is
// no date.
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
  // The smaller count keeps the fold inside a name shorter than 30 bytes.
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
