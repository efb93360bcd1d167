// The title bar on the first row of the main screen and of every information
// screen.
#pragma once

#include "core/state.h"

namespace tarn {

// Draws the bar at the cursor in the scheme's colour, then attribute 7. The
// screen lock must be held.
void draw_title_bar(System& sys);

}  // namespace tarn
