// The user database statistics screen (g, G): twenty figures over the whole
// BBS user file, each without and with the SysOp (record 0).
#pragma once

#include "core/state.h"

namespace tarn {

// Scans the user file, draws the twenty rows (pausing at the bottom of the
// screen), waits for a key and clears the screen. Nothing at all when the
// file cannot be opened. Main thread, screen lock held.
void show_user_db_stats(System& sys);

}  // namespace tarn
