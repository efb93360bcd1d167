// The usage statistics screen (u, U): the seven days of the BBS statistics
// file in a table.
#pragma once

#include "core/state.h"
#include "formats/stats_record.h"

namespace tarn {

// Reads the file, draws the seven days dated by calendar days back from
// today's local date, the average of the six days before today and the
// seven days' totals, waits for a key and clears the screen.
// Nothing at all when the file cannot be opened. Main thread, screen lock
// held.
void show_usage_stats(System& sys);

}  // namespace tarn
