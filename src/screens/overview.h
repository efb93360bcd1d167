// The main screen: title bar, table header, one row per node, status line.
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

// The name text of an activity code (nullptr above 11).
const char* activity_name(int code);

}  // namespace tarn
