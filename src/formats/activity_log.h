// The program's own activity log: one time-stamped line per event.
#pragma once

#include <string_view>

#include "core/state.h"

namespace tarn {

// Appends "HH:MM dd.mm.yy text" and a line end to log_file, every byte of
// the text below 0x20 and 0x7F written as an escape (\n, \r, \t, \xNN) so
// that the line stays one line and shows as it is. 0 written; 1 no
// log (log_file empty or beginning with '-'), or the file could not be
// opened in five attempts.
int log_event(System& sys, std::string_view text);

}  // namespace tarn
