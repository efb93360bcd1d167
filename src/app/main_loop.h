// The main loop: one tick draws the screen, sleeps, reads a key and runs its
// command; the screen blanker; the key dispatch table.
#pragma once

#include <string>
#include <vector>

#include "core/main_state.h"
#include "core/state.h"

namespace tarn {

// The help-bar line of an index 0..13 (each begins with a line feed).
const char* help_bar_line(int index);

// Ticks of screen_rate after which the help bar shows its next line (0: it
// stays on its first line).
std::int32_t help_ticks_per_line(const System& sys);
// Whether the blanker runs at all: saver_timeout above 0 (0 and negative
// never blank).
bool blanks(const System& sys);
// Ticks without a key after which the blanker runs.
std::int64_t blank_ticks(const System& sys);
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
// Runs ticks until Esc: enters with the screen lock held, returns without it.
// Between two ticks it sleeps until a key, a resize, a redraw request or the
// next change on screen, and counts the screen_rate periods that passed.
void run_main_loop(System& sys, MainState& ms);

// One line of the key help: the keys and what they do.
struct KeyHelp {
  std::string keys;  // "Esc", "r R Ctrl-L", ...
  std::string text;
};
// The help of the key dispatch table, in table order; rows next to each
// other with the same text are merged into one line.
std::vector<KeyHelp> key_help();
// The key codes of the dispatch table, in table order (a two-code key as
// 0x100 + its scan code).
std::vector<int> dispatched_keys();
// The name of a key code as the help gives it.
std::string key_name(int key);

// Runs the command of a key (last_key already stored in ms), with
// the screen lock held.
void dispatch_key(System& sys, MainState& ms);
// The blanker check that follows every key command, with the lock held.
void blanker_check(System& sys, MainState& ms);

}  // namespace tarn
