// The command help screen (keys h and H).
#pragma once

#include "core/state.h"

namespace tarn {

// Main thread, screen lock held.
void show_help(System& sys);

}  // namespace tarn
