// State of the main loop and of the main screen, owned by the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "console/screen.h"
#include "core/state.h"

namespace tarn {

inline constexpr int kHelpLines = 14;
inline constexpr int kStatsBytes = 504;

// Keys as the main loop's key table names them: the code of a key, or
// kScanKey + the scan code of a two-code key.
inline constexpr int kScanKey = 0x100;
inline constexpr int kNoKey = -1;

struct MainState {
  std::int8_t active_node = 1;
  int last_key = kNoKey;     // the key of the last tick, kNoKey when there was none
  bool blank_ended = false;  // the last tick ended a blank: the main screen is drawn whole
  std::int8_t help_line = 0;
  std::int32_t help_ticks = 0;
  std::int32_t idle_ticks = 0;
  // Periods of screen_rate ms since the tick before: the main loop sleeps
  // until something on screen changes, so one sleep may span several (or,
  // cut short by a key, none). Help bar and blanker count them.
  std::int32_t ticks_passed = 1;
  std::array<std::string, kNodeSlots> row_names{};
  int table_end_x = 0;
  int table_end_y = 0;
  // First bytes of the statistics file, zero until the first successful read.
  std::array<unsigned char, kStatsBytes> stats{};
  // The main screen has been drawn once (its first drawing reads the
  // statistics, whether or not their changes can be heard).
  bool drawn_once = false;
  console::CursorShape saved_shape;
  // The screen's clear count (console::Screen::clears) when the main screen
  // was last drawn: while it is unchanged the main screen is still on show
  // beneath any window. Main thread only.
  unsigned main_screen_clears = 0;
};

}  // namespace tarn
