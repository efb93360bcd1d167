// The user info sheet: nine lines of one user record of the BBS user file,
// called up from the main screen by name, by number, by stepping through the
// file, or empty to blank the one on show. Main thread only, with the screen
// lock held.
//
// Placement: with 10 or more rows free below the cursor the sheet is printed
// in place and stays there; otherwise it gets a screen of its own (title bar
// on the second row) that waits for a key and is cleared after it.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/state.h"

namespace tarn {

// The first record whose name, folded, contains the search name folded and
// upper-cased (only the search side is upper-cased). The empty sheet, with
// current_user 0, for an empty search name or when nothing matches.
void show_user_sheet(System& sys, std::string_view search_name);

// The record at `index`. An index outside the file shows the empty sheet,
// with current_user 0.
void show_user_record(System& sys, std::int64_t index);

// current_user + step (+1 or -1), wrapping from the last record to the first
// and from the first to the last.
void browse_user(System& sys, int step);

// The # key: asks for a record number of up to five digits.
void prompt_user_number(System& sys);
// The p and P keys: asks for a name to search.
void prompt_user_name(System& sys);

}  // namespace tarn
