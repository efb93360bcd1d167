#include "screens/user_sheet.h"

#include <array>
#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <string>

#include "console/colors.h"
#include "console/console.h"
#include "console/prompts.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/le.h"
#include "formats/user_file.h"
#include "formats/user_record.h"
#include "furniture/pager.h"
#include "furniture/title_bar.h"
#include "screens/screens_state.h"

namespace tarn {
namespace {

using platform::File;

constexpr int kSheetLines = 9;
// Rows that must be free below the cursor for the sheet to go in place.
constexpr int kRowsInPlace = 10;
constexpr int kNameMax = 30;    // prompt_text length: 29 characters
constexpr int kNumberMax = 6;   // five digits: users up to 99999

struct Labels {
  const char* left;
  const char* right;        // on a filled sheet
  const char* right_empty;  // on the empty sheet
};
constexpr Labels kLabels[kSheetLines] = {
    {" Name......:", " Msgs left....:", " Msgs left....:"},
    {" Address...:", " Msgs grabbed.:", " Msgs grabbed.:"},
    {" City......:", " Uploaded.....:", " Uploaded.....:"},
    {" Phone.....:", " Downloaded...:", " Downloaded...:"},
    {" Birth.....:", " KBytes Up....:", " Bytes Up.....:"},
    {" Timelimit.:", " KBytes Down..:", " Bytes Down...:"},
    {" Timeleft..:", " BDown today..:", " BDown today..:"},
    {" Times on..:", " Timebank.....:", " Timebank.....:"},
    {" Last on...:", " Status.......:", " Limit........:"},
};

constexpr const char* kEmptyLeft = " -                        ";
constexpr const char* kEmptyRight = " -         ";

// One line's two values. A left value taken from a text field is drawn as
// glyphs only.
struct SheetValues {
  std::string left;
  bool left_from_file = false;
  std::string right;
};

// " %-25.25s" of a text field.
std::string text_column(const std::string& text) {
  std::string v = text.substr(0, 25);
  v.resize(25, ' ');
  return " " + v;
}

const char* status_text(std::uint8_t status) {
  switch (static_cast<UserStatus>(status)) {
    case UserStatus::Active: return "Active";
    case UserStatus::GetLost: return "Get lost!";
    case UserStatus::Killed: return "Killed";
  }
  return nullptr;
}

std::array<SheetValues, kSheetLines> filled_values(const UserRecord& u, std::int64_t index) {
  using platform::format;
  const PackedDate on = last_on_date(u.last_on);
  const char* status = status_text(u.status);
  return {{
      {text_column(u.name), true,
       format(" %-10u", u.msgs_left) + format("     [#%04lld]\n", static_cast<long long>(index))},
      {text_column(u.address), true, format(" %-10u\n", u.msgs_grabbed)},
      {text_column(u.city), true, format(" %-10u\n", u.uploads)},
      {text_column(u.phone), true, format(" %-10u\n", u.downloads)},
      {text_column(u.birth), true, format(" %-10u\n", u.kbytes_up)},
      {format(" %-25d", u.time_limit), false, format(" %-10u\n", u.kbytes_down)},
      {format(" %-25d", u.time_left), false, format(" %-10u\n", u.bytes_down_today)},
      {format(" %-25u", u.times_on), false, format(" %-10u\n", static_cast<unsigned>(u.time_bank))},
      {format(" %02d.%02d.%02d                 ", on.day, on.month, on.year % 100), false,
       status != nullptr ? format(" %-10s", status) : std::string()},
  }};
}

std::array<SheetValues, kSheetLines> empty_values() {
  std::array<SheetValues, kSheetLines> v;
  for (int i = 0; i < kSheetLines; ++i) {
    v[static_cast<std::size_t>(i)] = {kEmptyLeft, false, std::string(kEmptyRight) + (i == 0 ? "     [#0000]\n" : "\n")};
  }
  return v;
}

// The nine lines from the cursor on; `user` null: the empty sheet.
void draw_sheet(console::Screen& s, const UserRecord* user, std::int64_t index) {
  const std::array<SheetValues, kSheetLines> values = user != nullptr ? filled_values(*user, index) : empty_values();
  for (int i = 0; i < kSheetLines; ++i) {
    const Labels& l = kLabels[i];
    const SheetValues& v = values[static_cast<std::size_t>(i)];
    s.set_attr(element_color(Element::Label));
    s.put(l.left);
    s.set_attr(element_color(Element::Value));
    if (v.left_from_file) {
      s.put_glyphs(v.left);
    } else {
      s.put(v.left);
    }
    s.set_attr(element_color(Element::Label));
    s.put(user != nullptr ? l.right : l.right_empty);
    s.set_attr(element_color(Element::Value));
    const bool line_end = !v.right.empty() && v.right.back() == '\n';
    s.put(std::string_view(v.right).substr(0, v.right.size() - (line_end ? 1 : 0)));
    // A sheet in place goes over the one shown before: what this line does
    // not write (a status left out, a shorter record number) must not stay.
    s.set_attr(element_color(Element::PlainText));
    s.clear_to_eol();
    s.set_attr(element_color(Element::Value));
    if (line_end) s.put("\n");
  }
}

// Shows a sheet where it goes: in place, or on a screen of its own that
// waits for a key.
void present_sheet(System& sys, const UserRecord* user, std::int64_t index) {
  console::Screen& s = sys.console->screen;
  if (s.height() - (s.y() + 1) >= kRowsInPlace) {
    draw_sheet(s, user, index);
    return;
  }
  s.clear();
  s.move(0, 1);
  draw_title_bar(sys);
  s.set_attr(element_color(Element::PlainText));
  s.put(kExitBar);
  s.put("\n\n");
  draw_sheet(s, user, index);
  s.set_attr(element_color(Element::PlainText));
  exit_bar_and_key(sys);
}

bool open_user_file(System& sys, File& f) {
  return open_retry(sys, f, sys.bbbs.user_path, platform::Access::Read, platform::Share::DenyNone,
                    platform::Mode::Binary);
}

std::int64_t record_count(const File& f) {
  const std::int64_t size = f.size();
  return size < 0 ? 0 : size / static_cast<std::int64_t>(kUserRecordSize);
}

// The record at `index` of an open user file, which this closes before
// anything is drawn.
void show_record_of(System& sys, File& f, std::int64_t index) {
  std::optional<UserRecord> user;
  if (index >= 0 && index < record_count(f) && f.seek(index * static_cast<std::int64_t>(kUserRecordSize))) {
    unsigned char rec[kUserRecordSize];
    if (f.read_exact(rec, sizeof rec)) user = parse_user_record(rec);
  }
  f.close();
  if (!user) {
    // Nothing to show at that number: the empty sheet, which (as for a name
    // that matches nothing) makes + go on from record 1.
    present_sheet(sys, nullptr, 0);
    screens_state(sys).current_user = 0;
    return;
  }
  present_sheet(sys, &*user, index);
  screens_state(sys).current_user = static_cast<std::int32_t>(index);
}

// The search of the sheet: the first record whose name (its first 30
// characters folded, case as stored) holds the key, copied out.
struct NameSearch {
  const char* key;
  std::size_t key_size;
  unsigned char record[kUserRecordSize];
};

std::int64_t first_holding(const unsigned char* records, std::size_t count, std::int64_t first, void* context) {
  auto* search = static_cast<NameSearch*>(context);
  for (std::size_t r = 0; r < count; ++r) {
    const unsigned char* rec = records + r * kUserRecordSize;
    const char* field = reinterpret_cast<const char*>(rec + kUserNameField.offset);
    const std::size_t len = ::strnlen(field, kUserNameField.size);
    if (len < search->key_size) continue;
    char name[kUserNameField.size];
    std::memcpy(name, field, len);
    fold_in_place(name, std::min(len, kFoldedNameChars));
    if (::memmem(name, len, search->key, search->key_size) != nullptr) {
      std::memcpy(search->record, rec, kUserRecordSize);
      return first + static_cast<std::int64_t>(r);
    }
  }
  return kUserLookGoesOn;
}

}  // namespace

void show_user_sheet(System& sys, std::string_view search_name) {
  assert(sys.screen_lock.held_by_me());
  if (search_name.empty()) {
    present_sheet(sys, nullptr, 0);
    screens_state(sys).current_user = 0;
    return;
  }
  const std::string key = upper_ascii(fold_name(search_name));
  NameSearch search{key.data(), key.size(), {}};
  // Read through the one reader of the user file, without the screen lock.
  const std::int64_t index = look_through_user_file_unlocked(sys, first_holding, &search);
  if (index == -1) return;
  if (index < 0) {
    present_sheet(sys, nullptr, 0);
    screens_state(sys).current_user = 0;
    return;
  }
  const UserRecord found = parse_user_record(search.record);
  present_sheet(sys, &found, index);
  screens_state(sys).current_user = static_cast<std::int32_t>(index);
}

void show_user_record(System& sys, std::int64_t index) {
  assert(sys.screen_lock.held_by_me());
  File f;
  if (!open_user_file(sys, f)) return;
  show_record_of(sys, f, index);
}

void browse_user(System& sys, int step) {
  assert(sys.screen_lock.held_by_me());
  File f;
  if (!open_user_file(sys, f)) return;
  const std::int64_t count = record_count(f);
  std::int64_t index = std::int64_t{screens_state(sys).current_user} + step;
  if (index < 0) {
    index = count - 1;
  } else if (index >= count) {
    index = 0;
  }
  show_record_of(sys, f, index);
}

void prompt_user_number(System& sys) {
  assert(sys.screen_lock.held_by_me());
  bool escaped = false;
  const std::string answer = console::prompt_text(
      *sys.console, " Number of the user whose user data you want to see?\n\n", kNumberMax, &escaped);
  if (escaped) return;
  show_user_record(sys, platform::parse_decimal(answer));
}

void prompt_user_name(System& sys) {
  assert(sys.screen_lock.held_by_me());
  bool escaped = false;
  const std::string answer = console::prompt_text(
      *sys.console, " Name of the user whose user data you want to see?\n\n", kNameMax, &escaped);
  if (escaped) return;
  show_user_sheet(sys, answer);
}

}  // namespace tarn
