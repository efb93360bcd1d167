// The settings screen (keys k and K): the settings in force, the node start
// commands and where the program's files are.
#pragma once

#include <string>

#include "core/state.h"

namespace tarn {

// Main thread, screen lock held.
void show_settings(System& sys);
// Same, with the executable's path given (empty: its line is left out).
void show_settings(System& sys, const std::string& executable);

}  // namespace tarn
