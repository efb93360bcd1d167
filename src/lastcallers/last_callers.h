// The program's own database of finished calls, tarnlcu.dat: a login
// snapshot of the caller's counters, and at logout one record with what the
// caller did during the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/state.h"
#include "platform/file.h"
#include "screens/user_record.h"

namespace tarn {

// The search key of a caller's name: letters folded, then a-z upper-cased.
std::string caller_key(std::string_view name);

// The first user record whose name (letters folded, case as stored) occurs in
// the caller's key; *no_user_file is set when the user file cannot be opened
// in five attempts. Reads the file in large blocks, never with the screen
// lock held.
std::optional<UserRecord> find_caller(System& sys, std::string_view name,
                                      bool* no_user_file = nullptr);

// find_caller for a caller that holds the screen lock: gives it up for the
// reading and holds it again before it returns; when there is no user file,
// "\nERROR: <path> not found!\n\n" goes to standard error (the screen while
// the console is on).
std::optional<UserRecord> find_caller_unlocked(System& sys, std::string_view name, bool* no_user_file);

// One finished call, 125 bytes in tarnlcu.dat, oldest first. Texts hold at
// most 28 characters; the layout is one table beside the encoder.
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
std::int64_t for_each_last_caller_newest_first(platform::File& db,
                                               const std::function<bool(const LastCallerRecord&)>& take,
                                               std::int64_t from = -1);

// Where record r stands now in a file that was let go while it stood at
// `pos`: there, or up to 64 records nearer the start (trims moved it); -1
// when it is not found.
std::int64_t find_last_caller(platform::File& db, std::int64_t pos, const LastCallerRecord& r);

// config_dir + "tarnlcu.dat" and config_dir + "tarnlcu.tmp".
std::string lc_path(const Config& cfg);
std::string lc_tmp_path(const Config& cfg);

// The two ends of a call run inside the monitor's scan, with the screen lock
// held; they give it up while they read the user file.

// At the beginning of a call on node n: looks up the node's name and keeps
// login_name and the login snapshot (all empty when the caller is not found).
void record_login(System& sys, int n, std::string_view node_name);

// At the end of a call on node n: looks the caller up again and appends the
// differences to tarnlcu.dat, first dropping the oldest record when the file
// holds lc_entries records. The append is whole or not at all: a write that
// fails part-way (a full disk) is cut back off, and so is a piece of a record
// left by an earlier crash. A link at tarnlcu.dat is never written through:
// the refusal is said on standard error (the screen) and the call is lost.
void record_logout(System& sys, std::uint32_t speed, int n, std::string_view name);

}  // namespace tarn
