// The one reader of the BBS user file: the caller lookups, the user sheet's
// search and the user-base statistics all look through it here, a large file
// through its kept mapping, a small one in blocks, never one record per read
// and never with the screen lock held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/state.h"

namespace tarn {

// What a look returns to go on to the following records.
inline constexpr std::int64_t kUserLookGoesOn = -2;

// Looks through `count` whole user records from `records` on, the first of
// them record number `first` of the file; returns the number of the record
// it stopped at, or kUserLookGoesOn. It may run over a mapping, so it keeps
// nothing that needs cleaning up while it touches the bytes (no allocation,
// no lock; see platform/mapped.h) and copies out what it needs. When a
// mapping fails half-way the file is looked through again from record 0: a
// look that adds up starts afresh when `first` is 0.
using UserLookFn = std::int64_t (*)(const unsigned char* records, std::size_t count, std::int64_t first,
                                    void* context);

// Runs `look` over the user file's whole records from the first; returns
// where it stopped, kUserLookGoesOn when it went through them all, -1 when
// the file cannot be opened (busy or missing) in the attempts of `policy`.
// The screen lock must not be held.
std::int64_t look_through_user_file(System& sys, UserLookFn look, void* context,
                                    platform::RetryPolicy policy = platform::kBusyFileRetry);

// The same for a caller that holds the screen lock (a key command): gives
// it up for the reading and holds it again before it returns.
std::int64_t look_through_user_file_unlocked(System& sys, UserLookFn look, void* context,
                                             platform::RetryPolicy policy = platform::kBusyFileRetry);

// One attempt at the open (the user-base statistics).
inline constexpr platform::RetryPolicy kOneAttempt{1, 0, false};

// Lets the kept mapping of the user file go when the file at user_path is
// no longer the one mapped (renamed over, removed): its space is not pinned.
// Cheap (one stat); the monitor calls it at every scan and when it hears the
// file change. Any thread.
void forget_replaced_user_file(System& sys);

}  // namespace tarn
