#include "lastcallers/bulletin.h"

#include <cassert>
#include <algorithm>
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

// Records read from the end of the database at a time: the first read holds
// the rows of a usual bulletin; when local calls are left out, later reads
// take more at once.
constexpr std::int64_t kFirstChunkRecords = 32;
constexpr std::int64_t kMaxChunkRecords = 1024;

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

// The rows, newest first: from the record 125 bytes before the end back to
// the first, read from the end a chunk at a time; a chunk that cannot be
// read ends the rows.
void append_rows(System& sys, File& db, std::string& out) {
  constexpr std::int64_t kRecord = static_cast<std::int64_t>(kLastCallerRecordSize);
  std::string chunk;
  std::int64_t chunk_start = 0;  // file position of chunk[0]
  std::int64_t chunk_records = kFirstChunkRecords;
  std::int32_t rows = 0;
  for (std::int64_t pos = db.size() - kRecord; pos >= 0; pos -= kRecord) {
    if (pos < chunk_start || pos + kRecord > chunk_start + static_cast<std::int64_t>(chunk.size())) {
      // The records from pos back, as far as the chunk reaches, in one read.
      const std::int64_t back = std::min(chunk_records - 1, pos / kRecord);
      chunk_start = pos - back * kRecord;
      chunk.resize(static_cast<std::size_t>((back + 1) * kRecord));
      if (!db.seek(chunk_start) || !db.read_exact(chunk.data(), chunk.size())) return;
      chunk_records = std::min(chunk_records * 2, kMaxChunkRecords);
    }
    const auto* rec =
        reinterpret_cast<const unsigned char*>(chunk.data() + static_cast<std::size_t>(pos - chunk_start));
    LastCallerRecord r = decode_last_caller(rec);
    if (r.speed != 0 || sys.config.lcb_local == 1) {
      append_row(out, r);
      ++rows;
    }
    if (pos == 0) break;
    // Checked after every record, written or not.
    if (rows == sys.config.lcb_entries) break;
  }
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
