// The program's own activity log: one time-stamped line per event.
#pragma once

#include <string_view>

#include "core/state.h"

namespace tarn {

// Appends "HH:MM dd.mm.yy text" and a line end to log_file. 0 written; 1 no
// log (log_file empty or beginning with '-'), or the file could not be
// opened in five attempts.
int log_event(System& sys, std::string_view text);

}  // namespace tarn
