// The node status monitor: scans the BBS node status file, keeps NodeState
// current, logs run-state changes, restarts nodes after the restart delay and
// hands the beginning and end of every call to the last-callers database.
#pragma once

#include <cstddef>

#include "core/state.h"
#include "formats/node_status.h"

namespace tarn {

// One scan of the node status file, holding the screen lock throughout (the
// caller must not hold it). At its end, when a redraw is pending, the main
// loop is woken.
void node_status_scan(System& sys);

// Copies the node status records and the run states into the node table as
// a scan does, but with none of a scan's events: no log line, no restart, no
// call bookkeeping, nothing written; it takes the screen lock for that.
// Returns the records read, -1 when the node status file cannot be opened.
int read_node_table(System& sys);

// Thread body: asks for a first redraw, then scans every node_rate
// milliseconds until a stop is requested.
void monitor_thread(System& sys);

}  // namespace tarn
