// The user file through the sheet search, the stepping and the look-up by
// number, drawn on a headless 80 x 25 screen. The input: the search name (a
// piece), a record number (one byte), then bbbsuser.dat. The search must
// land on the first record whose folded name holds the folded, upper-cased
// search name; a number outside the file shows the empty sheet, which sets
// the current user to 0; the steps wrap around the file's ends.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "console/console.h"
#include "console/terminal.h"
#include "core/state.h"
#include "console_system.h"
#include "fuzz_util.h"
#include "formats/user_record.h"
#include "screens/user_sheet.h"

namespace {

constexpr std::size_t kRec = 273;

// The name field as the search sees it: up to its first NUL, within 46 bytes.
std::string stored_name(const std::string& file, std::size_t index) {
  std::string name = file.substr(index * kRec, 46);
  return name.substr(0, name.find('\0'));
}

void check_cursor(const tarn::console::Screen& s) {
  fuzz::check(s.x() >= 0 && s.x() < s.width() && s.y() >= 0 && s.y() < s.height(),
              "the cursor stays on the screen");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Pieces in(data, size);
  fuzz::ScratchDir& dir = fuzz::scratch();
  const std::string search = in.next();
  const std::int64_t number = in.byte();
  const std::string file = in.rest();
  dir.write("bbbsuser.dat", file);
  const std::int64_t records = static_cast<std::int64_t>(file.size() / kRec);

  fuzz::ConsoleSystem cs;
  auto& term = cs.term;
  auto& con = cs.con;
  auto& sys = cs.sys;
  sys->bbbs.user_path = dir.file("bbbsuser.dat");
  for (int k = 0; k < 8; ++k) term->push_key(' ');
  std::lock_guard<tarn::platform::ScreenLock> hold(sys->screen_lock);

  // The search, with the rule written out again over the stored names.
  std::string key = tarn::fold_name(search);
  for (char& ch : key) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  std::int64_t expected = 0;
  if (!search.empty()) {
    for (std::int64_t i = 0; i < records; ++i) {
      if (tarn::fold_name(stored_name(file, static_cast<std::size_t>(i))).find(key) != std::string::npos) {
        expected = i;
        break;
      }
    }
  }
  sys->screens->current_user = 7;
  tarn::show_user_sheet(*sys, search);
  fuzz::check(sys->screens->current_user == expected, "the search finds the first matching record");
  check_cursor(con->screen);

  tarn::show_user_record(*sys, number);
  const std::int64_t shown = number < records ? number : 0;
  fuzz::check(sys->screens->current_user == shown, "a number in the file is shown, one outside sets the user to 0");
  check_cursor(con->screen);

  if (records > 0) {
    tarn::browse_user(*sys, 1);
    fuzz::check(sys->screens->current_user == (shown + 1) % records, "the step forward wraps to the first record");
    tarn::browse_user(*sys, -1);
    tarn::browse_user(*sys, -1);
    fuzz::check(sys->screens->current_user == (shown + records - 1) % records, "the step back wraps to the last record");
    check_cursor(con->screen);
  }
  return 0;
}
