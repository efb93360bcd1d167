#include "lastcallers/bulletin.h"

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>

#include "lastcallers/last_callers.h"
#include "platform/format.h"
#include "platform/time.h"

namespace tarn {
namespace {

using platform::Access;
using platform::File;
using platform::Mode;
using platform::Share;

constexpr const char* kStars =
    "***********************************************************************\n";

// Texts the callers gave the BBS reach every caller's terminal: control
// bytes in them (an escape sequence, a bell) become blanks.
std::string caller_text(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  return s;
}

void append_row(std::string& out, const LastCallerRecord& r) {
  using platform::format;
  std::string login = platform::format_local_time("%H:%M", static_cast<std::time_t>(r.login_time));
  std::string logout = platform::format_local_time("%H:%M", static_cast<std::time_t>(r.logout_time));
  out += format("\x1b[1;33m %-3d", r.node);
  out += format("\x1b[1;36m%-15.15s", caller_text(r.name).c_str());
  out += format("\x1b[1;35m%-14.14s ", caller_text(r.city).c_str());
  out += format("\x1b[1;32m%-6.6s", login.c_str());
  out += format("%-7.7s", logout.c_str());
  out += format("\x1b[1;31m%-4d", r.msgs_left);
  out += format("%-4d", static_cast<std::int32_t>(r.msgs_read));
  out += format("%-4d", static_cast<std::int32_t>(r.msgs_grabbed));
  out += format("\x1b[0;36m %03d", r.uploads);
  out += "\x1b[1;36m/\x1b[0;36m";
  out += format("%04d", static_cast<std::int32_t>(r.kbytes_up));
  out += format(" %03d", r.downloads);
  out += "\x1b[1;36m/\x1b[0;36m";
  out += format("%04d\n", static_cast<std::int32_t>(r.kbytes_down));
}

// The rows, newest first; a record that cannot be read ends them.
void append_rows(System& sys, File& db, std::string& out) {
  std::int32_t rows = 0;
  for_each_last_caller_newest_first(db, [&](const LastCallerRecord& r) {
    if (r.speed != 0 || sys.config.lcb_local == 1) {
      append_row(out, r);
      ++rows;
    }
    // Checked after every record, written or not.
    return rows != sys.config.lcb_entries;
  });
}

// Puts the bulletin in place whole: written to a fresh file beside it
// (never through a link) and renamed over it, so the BBS shows the old one
// or the new one, never a part, and a link at its name is replaced, not
// followed. When the copy cannot be written whole the old bulletin stays.
void replace_bulletin(const std::string& path, const std::string& text) {
  const std::string tmp_path = path + ".tmp";
  File out;
  if (!out.open(tmp_path, Access::WriteNew, Share::DenyReadWrite, Mode::Text)) return;
  const bool whole = out.write(text);
  out.close();
  if (!whole || !platform::rename_file(tmp_path, path)) platform::remove_file(tmp_path);
}

}  // namespace

void append_lcb_banner(std::string& out) {
  out += "\x1b[1;30m";
  out += kStars;
  out += "*";
  out += "\x1b[0;37m";
  std::string title = std::string(" The Tarn/2 ") + program_version + " for BBBS/2!";
  out += platform::format("%-69s", title.c_str());
  out += "\x1b[1;30m";
  out += "*\n";
  out += kStars;
  out += "\x1b[0m";
}

void write_lc_bulletin(System& sys) {
  assert(sys.screen_lock.held_by_me());
  std::string text;
  append_lcb_banner(text);
  text += "\x1b[1;33m";
  text += platform::format("\n%-5s%-15s%-14s%-6s%-7s%-4s%-4s%-4s%4s/%-4s%4s/%-4s\n\n", "Node", "Name", "City",
                           "Login", "Logout", "Mw", "Mr", "Md", "Fu", "kbu", "Fd", "kbd");
  File db;
  if (open_retry(sys, db, lc_path(sys.config), Access::Read, Share::DenyNone, Mode::Binary)) {
    append_rows(sys, db, text);
    db.close();
    text += "\x1b[0m";
  }
  replace_bulletin(sys.config.lcb_file, text);
}

}  // namespace tarn
