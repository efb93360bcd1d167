// The main screen: title bar, table header, one row per node, status line
// and help bar.
#pragma once

#include <cstdint>

#include "core/main_state.h"
#include "core/state.h"

namespace tarn {

// The parts of the main screen, drawn with the screen lock held (the node
// rows read NodeState and set user_present under it).
void draw_table_header(System& sys);
void draw_node_rows(System& sys, MainState& ms);
void draw_status_line(System& sys, MainState& ms, bool reread);

// The main screen from the top: title bar, header, status line, the node
// rows when `rows` (or when a redraw is pending), the help bar, and the
// cursor two lines below it, where the windows of the key commands open.
// With the screen lock held.
void draw_main_screen(System& sys, MainState& ms, bool rows);

// Keys r, R, Ctrl-L and a resize: the screen cleared and the terminal
// repainted whole (what another program wrote onto it goes too), the
// statistics read again and the node rows drawn at the next tick.
void refresh_main_screen(System& sys, MainState& ms);

// The help-bar line of an index 0..13 (each begins with a line feed).
const char* help_bar_line(int index);

// The name text of an activity code (nullptr above 11).
const char* activity_name(int code);

}  // namespace tarn
