// The tick loop: one tick draws the screen, sleeps, reads a key and runs its
// command.
#pragma once

#include <cstdint>

#include "core/main_state.h"
#include "core/state.h"

namespace tarn {

// Ticks of screen_rate after which the help bar shows its next line (0: it
// stays on its first line).
std::int32_t help_ticks_per_line(const System& sys);
// Milliseconds from `now_ms` until something on screen changes by itself:
// the clock's next second, the help bar's next line or the blanker's moment,
// counted in screen_rate periods from `mark_ms`, the start of the current
// one. Wall-clock milliseconds.
int ms_to_next_change(const System& sys, const MainState& ms, std::int64_t now_ms, std::int64_t mark_ms);

// The drawing half of a tick, called without the screen lock: takes it,
// draws title bar, header, status line, the node rows when due and the help
// bar, advances the help bar, then shows the screen and releases the lock.
void tick_draw(System& sys, MainState& ms);
// Beneath the windows and prompts that wait over the main screen: title
// bar, header, status line, node rows and help bar drawn afresh, the help
// bar not advanced. Nothing when the main screen is no longer on show (a
// full screen, the blank or a prompt cleared it). With the lock held; the
// main loop has every waiting read run it while a window is open.
void draw_beneath_windows(System& sys, MainState& ms);
// The key half of a tick, after its sleep, called without the screen lock:
// takes it, reads one key without waiting, runs its command and the blanker
// check, then shows what the workers queued for the operator. Returns with
// the lock held. On a terminal smaller than 80 x 25 only Esc is taken.
void tick_key(System& sys, MainState& ms);
// Runs ticks until Esc: enters and returns with the screen lock held, and
// gives it up from each tick's drawing until its key. Between two ticks it
// sleeps until a key, a resize, a redraw request or the next change on
// screen, and counts the screen_rate periods that passed, on sys.now_ms.
void run_main_loop(System& sys, MainState& ms);

}  // namespace tarn
