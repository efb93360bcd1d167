// The key table: one row per key with its command, its help and, for a
// command that needs a node, the prompt that asks for it.
#pragma once

#include <string>
#include <vector>

#include "core/main_state.h"
#include "core/state.h"

namespace tarn {

// Key codes of the table that the tick loop needs as well.
inline constexpr int kEsc = 27;
inline constexpr int kEnter = 13;
inline constexpr int kCtrlL = 12;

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

// Runs the command of a key (last_key already stored in ms), with the screen
// lock held. A row that asks for its node asks first, with its prompt; Esc
// there runs nothing. A key not in the table gets the unknown-command
// window; a two-code key not in it does nothing.
void dispatch_key(System& sys, MainState& ms);

}  // namespace tarn
