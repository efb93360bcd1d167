// The program's own database of finished calls, tarnlcu.dat: a login
// snapshot of the caller's counters, and at logout one record with what the
// caller did during the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/state.h"
#include "formats/last_caller.h"
#include "formats/user_record.h"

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
