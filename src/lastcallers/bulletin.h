// The last-callers bulletin: a boxed banner, a column header and one coloured
// row per recent call, newest first, with ANSI colour escapes for the BBS to
// show its callers.
#pragma once

#include <string>

#include "core/state.h"

namespace tarn {

// Rewrites lcb_file from tarnlcu.dat: at most lcb_entries rows (0 and values
// below -1: every chosen record), local calls only with lcb_local 1. Written
// by the call book (lastcallers/call_book.h) after it stored the ends that
// were due, at most once per bulletin spacing, and once at start-up; needs
// no lock and takes none. The new bulletin replaces the old
// one whole, never through a link at its name.
void write_lc_bulletin(System& sys);

// Appends the three-line banner at the head of the bulletin.
void append_lcb_banner(std::string& out);

}  // namespace tarn
