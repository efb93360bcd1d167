#include "lastcallers/bulletin.h"

#include <cassert>
#include <cstdint>
#include <string>

#include "lastcallers/last_callers.h"
#include "platform/time.h"

namespace tarn {
namespace {

using platform::Access;
using platform::File;
using platform::Mode;
using platform::Share;

constexpr const char* kStars =
    "***********************************************************************\n";

void write_row(File& out, const LastCallerRecord& r) {
  std::string login = platform::format_local_time("%H:%M", static_cast<std::time_t>(r.login_time));
  std::string logout =
      platform::format_local_time("%H:%M", static_cast<std::time_t>(r.logout_time));
  out.printf("\x1b[1;33m %-3d", r.node);
  out.printf("\x1b[1;36m%-15.15s", r.name.c_str());
  out.printf("\x1b[1;35m%-14.14s ", r.city.c_str());
  out.printf("\x1b[1;32m%-6.6s", login.c_str());
  out.printf("%-7.7s", logout.c_str());
  out.printf("\x1b[1;31m%-4d", r.msgs_left);
  out.printf("%-4d", static_cast<std::int32_t>(r.msgs_read));
  out.printf("%-4d", static_cast<std::int32_t>(r.msgs_grabbed));
  out.printf("\x1b[0;36m %03d", r.uploads);
  out.write("\x1b[1;36m/\x1b[0;36m");
  out.printf("%04d", static_cast<std::int32_t>(r.kbytes_up));
  out.printf(" %03d", r.downloads);
  out.write("\x1b[1;36m/\x1b[0;36m");
  out.printf("%04d\n", static_cast<std::int32_t>(r.kbytes_down));
}

}  // namespace

void write_lcb_banner(File& out) {
  out.write("\x1b[1;30m");
  out.write(kStars);
  out.write("*");
  out.write("\x1b[0;37m");
  std::string title = std::string(" The Tarn/2 ") + program_version + " for BBBS/2!";
  out.printf("%-69s", title.c_str());
  out.write("\x1b[1;30m");
  out.write("*\n");
  out.write(kStars);
  out.write("\x1b[0m");
}

void write_lc_bulletin(System& sys) {
  assert(sys.screen_lock.held_by_me());
  File out;
  if (!out.open(sys.config.lcb_file, Access::Write, Share::DenyReadWrite, Mode::Text)) return;
  write_lcb_banner(out);
  out.write("\x1b[1;33m");
  out.printf("\n%-5s%-15s%-14s%-6s%-7s%-4s%-4s%-4s%4s/%-4s%4s/%-4s\n\n", "Node", "Name", "City",
             "Login", "Logout", "Mw", "Mr", "Md", "Fu", "kbu", "Fd", "kbd");

  File db;
  if (!open_retry(sys, db, lc_path(sys.config), Access::Read, Share::DenyNone, Mode::Binary)) {
    return;
  }
  // Newest first: from the last whole record back to the first.
  std::int64_t pos = db.size() - static_cast<std::int64_t>(kLastCallerRecordSize);
  std::int32_t rows = 0;
  unsigned char rec[kLastCallerRecordSize];
  while (pos >= 0 && db.seek(pos) && db.read_exact(rec, sizeof rec)) {
    LastCallerRecord r = decode_last_caller(rec);
    if (r.speed != 0 || sys.config.lcb_local == 1) {
      write_row(out, r);
      ++rows;
    }
    if (pos == 0) break;
    pos -= static_cast<std::int64_t>(kLastCallerRecordSize);
    // Checked after every record, written or not.
    if (rows == sys.config.lcb_entries) break;
  }
  db.close();
  out.write("\x1b[0m");
}

}  // namespace tarn
