#include "lastcallers/bulletin.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/colors.h"
#include "lastcallers/last_callers.h"
#include "platform/format.h"
#include "platform/time.h"
#include "furniture/caller_row.h"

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

// The ANSI colour sequence of a console attribute (foreground only).
std::string ansi_color(std::uint8_t attr) {
  const PcColour& c = pc_colour(attr & 0x0F);
  return platform::format("\x1b[%d;%dm", c.bright ? 1 : 0, 30 + c.ansi);
}

// The row of the screen's list, a colour sequence wherever the colour
// changes.
void append_row(std::string& out, const LastCallerRecord& r) {
  int attr = -1;
  for (const LastCallerPiece& p : last_caller_row(r)) {
    if (p.attr != attr) out += ansi_color(p.attr);
    attr = p.attr;
    out += caller_text(p.text);
  }
  out += "\n";
}

// The rows, newest first, of the records a trim keeps; a record that
// cannot be read ends them.
void append_rows(System& sys, File& db, std::string& out) {
  std::int32_t rows = 0;
  for_each_last_caller_newest_first(db, [&](const LastCallerRecord& r) {
    if (r.speed != 0 || sys.config.lcb_local == 1) {
      append_row(out, r);
      ++rows;
    }
    // Checked after every record, written or not.
    return rows != sys.config.lcb_entries;
  }, -1, oldest_shown(db, sys.config));
}

// Puts the bulletin in place whole through a fresh file beside it (never
// through a link), so the BBS shows the old one or the new one, never a
// part, and a link at its name is replaced, not followed. When the copy
// cannot be written whole the old bulletin stays.
bool replace_bulletin(const std::string& path, const std::string& text) {
  return platform::replace_file(path, path + ".tmp", text, Mode::Text);
}

}  // namespace

void append_lcb_banner(std::string& out) {
  out += ansi_color(element_color(Element::BulletinFrame));
  out += kStars;
  out += "*";
  out += ansi_color(element_color(Element::BulletinTitle));
  std::string title = std::string(" The Tarn/2 ") + program_version + " for BBBS/2!";
  out += platform::format("%-69s", title.c_str());
  out += ansi_color(element_color(Element::BulletinFrame));
  out += "*\n";
  out += kStars;
  out += "\x1b[0m";
}

void write_lc_bulletin(System& sys) {
  std::string text;
  append_lcb_banner(text);
  text += ansi_color(element_color(Element::CallerHeads));
  text += last_caller_heads();
  File db;
  if (open_retry(sys, db, lc_path(sys.config), Access::Read, Share::DenyNone, Mode::Binary)) {
    append_rows(sys, db, text);
    db.close();
    text += "\x1b[0m";
  }
  errno = 0;
  if (!replace_bulletin(sys.config.lcb_file, text)) {
    const int err = errno;
    report_event(sys, EventKind::WriteFailed, 0,
                 "the bulletin " + sys.config.lcb_file + " could not be written" +
                     (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
  }
}

}  // namespace tarn
