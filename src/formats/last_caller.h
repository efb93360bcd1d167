// The program's own database of finished calls, tarnlcu.dat: one 125-byte
// record per call, oldest first. The layout is one table beside the encoder
// and the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/state.h"
#include "platform/file.h"

namespace tarn {

// One finished call. Texts hold at most 28 characters.
inline constexpr std::size_t kLastCallerRecordSize = 125;

struct LastCallerRecord {
  std::string name;  // folded and upper-cased
  std::string address;
  std::string city;
  std::uint32_t login_time = 0;
  std::uint32_t logout_time = 0;
  std::uint16_t msgs_left = 0;
  std::uint32_t msgs_read = 0;
  std::uint32_t msgs_grabbed = 0;
  std::uint32_t kbytes_up = 0;
  std::uint32_t kbytes_down = 0;
  std::uint16_t uploads = 0;
  std::uint16_t downloads = 0;
  std::int8_t node = 0;
  std::uint32_t speed = 0;  // 0 = local call
  bool operator==(const LastCallerRecord&) const = default;
};

// Writes the record into 125 bytes (texts zero-filled after their end).
void encode_last_caller(const LastCallerRecord& r, unsigned char* out);
LastCallerRecord decode_last_caller(const unsigned char* in);

// The records of an open tarnlcu.dat, newest first: from the record at
// `from` (-1: the one 125 bytes before the end) back to the first, read from
// the end a chunk at a time, until `take` returns false. A chunk that cannot
// be read ends them. Returns the place of the record `take` stopped at, -1
// when the records ran out.
// Records before `oldest` (a place in the file) are not given.
std::int64_t for_each_last_caller_newest_first(platform::File& db,
                                               const std::function<bool(const LastCallerRecord&)>& take,
                                               std::int64_t from = -1, std::int64_t oldest = 0);

// The records tarnlcu.dat may hold beyond lc_entries before a trim cuts it
// back: an eighth of lc_entries, so that a trim (a copy of the whole file)
// comes once per that many calls, not at every call; 0 below 8 entries and
// where lc_entries records would not fit the 32-bit size the trim compares.
std::int64_t lc_margin(const Config& cfg);

// The place of the oldest record shown (bulletin, last-callers screen):
// only the newest lc_entries records, which are what a trim keeps, while
// the margin's older ones wait for the next trim. 0 without a margin.
std::int64_t oldest_shown(const platform::File& db, const Config& cfg);

// Where record r stands now in a file that was let go while it stood at
// `pos`: there, or up to 64 records plus the margin nearer the start (trims
// moved it); -1 when it is not found.
std::int64_t find_last_caller(platform::File& db, std::int64_t pos, const LastCallerRecord& r,
                              std::int64_t margin = 0);

// config_dir + "tarnlcu.dat" and config_dir + "tarnlcu.tmp".
std::string lc_path(const Config& cfg);
std::string lc_tmp_path(const Config& cfg);

}  // namespace tarn

namespace tarn {

// The login time of the record at `rec` (125 bytes), read alone: a tally
// over a whole database need not decode every record's texts.
std::uint32_t last_caller_login_time(const unsigned char* rec);

}  // namespace tarn
