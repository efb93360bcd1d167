// The main loop: one tick draws the screen, sleeps, reads a key and runs its
// command; the screen blanker; the key dispatch table.
#pragma once

#include "core/main_state.h"
#include "core/state.h"

namespace tarn {

// The help-bar line of an index 0..13 (each begins with a line feed).
const char* help_bar_line(int index);

// Steps 1 to 9 of a tick, called without the screen lock: takes it, draws
// title bar, header, status line, the node rows when due and the help bar,
// advances the help bar, then shows the screen and releases the lock.
void tick_draw(System& sys, MainState& ms);
// Steps 11 and 12, called without the screen lock: takes it, reads one key
// without waiting, runs its command and the blanker check. Returns with the
// lock held.
void tick_key(System& sys, MainState& ms);
// Runs ticks until Esc: enters with the screen lock held, returns without it.
void run_main_loop(System& sys, MainState& ms);

// Runs the command of a key (last_key / last_scan already stored in ms), with
// the screen lock held.
void dispatch_key(System& sys, MainState& ms);
// The blanker check that follows every key command, with the lock held.
void blanker_check(System& sys, MainState& ms);

}  // namespace tarn
