// The program's own database of finished calls, tarnlcu.dat: a login
// snapshot of the caller's counters, and at logout one record with what the
// caller did during the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <ctime>
#include <vector>

#include "core/state.h"
#include "formats/last_caller.h"
#include "formats/user_record.h"
#include "lastcallers/lastcallers_state.h"

namespace tarn {

// The search key of a caller's name: letters folded, then a-z upper-cased.
std::string caller_key(std::string_view name);

// The first user record whose name (letters folded, case as stored) occurs in
// the caller's key; *no_user_file is set when the user file cannot be opened
// in five attempts. Reads through the one reader of the user file
// (formats/user_file.h), never with the screen lock held.
std::optional<UserRecord> find_caller(System& sys, std::string_view name,
                                      bool* no_user_file = nullptr);

// For each of `names`, what find_caller would give, all in one reading of
// the user file (found[i] for names[i]); false when the file cannot be
// opened. Never with the screen lock held.
bool find_callers(System& sys, const std::vector<std::string>& names,
                  std::vector<std::optional<UserRecord>>& found);

// The steps of a call's bookkeeping, none of which needs the screen lock.
enum class Lookup { Found, NotFound, NoUserFile };

// The login snapshot of a call noticed at `at` from its caller's user record.
void login_snapshot_of(const UserRecord& user, std::time_t at, std::string& login_name, LoginSnapshot& snap);

// The record of a call on node n that ended at `at` (125 bytes into `rec`):
// the caller's user record as it is now, less the login snapshot.
void end_record_of(const LoginSnapshot& snap, const UserRecord& user, std::uint32_t speed, int n,
                   std::string_view name, std::time_t at, unsigned char* rec);

// The login snapshot of a call noticed at `at`: the caller looked up by the
// node's name; login_name and snap are empty when not found.
Lookup look_up_login(System& sys, std::string_view node_name, std::time_t at, std::string& login_name,
                     LoginSnapshot& snap);

// The record of a call on node n that ended at `at`: the caller `name`
// looked up again, the differences from the login snapshot, into `rec`
// (125 bytes) when found.
Lookup look_up_end(System& sys, const LoginSnapshot& snap, std::uint32_t speed, int n, std::string_view name,
                   std::time_t at, unsigned char* rec);

// Stores `count` records (oldest first) as that many ends stored one after
// the other would: each that finds tarnlcu.dat holding lc_entries records
// first drops the oldest. The batch costs one append or one trim. The
// append is whole or not at all: a write that fails part-way (a full disk)
// is cut back off, and so is a piece of a record left by an earlier crash.
// A trim that cannot be made leaves the records appended to the untrimmed
// database; a trimmed database holds every record of the batch. A link at
// tarnlcu.dat is never written through: the refusal is said on standard
// error (the screen) and the calls are lost. Takes the screen lock only for
// that message; the caller must not hold it.
void store_calls(System& sys, const unsigned char* recs, std::size_t count);

// "\nERROR: <user_path> not found!\n\n" on standard error (the screen while
// the console is on); screen lock held.
void report_no_user_file(System& sys);

// A call's caller is gone from the user file at its end: node n's
// login_name and snapshot become empty, its login time stays. Screen lock
// held.
void forget_login(System& sys, int n);

// The two ends of one call for a caller that holds the screen lock (it is
// given up while the files are read and written).

// At the beginning of a call on node n: looks up the node's name and keeps
// login_name and the login snapshot (all empty when the caller is not found).
void record_login(System& sys, int n, std::string_view node_name);

// At the end of a call on node n: looks the caller up again and stores the
// differences as store_calls does.
void record_logout(System& sys, std::uint32_t speed, int n, std::string_view name);

}  // namespace tarn
