// The node status monitor: scans the BBS node status file, keeps NodeState
// current, logs run-state changes, restarts nodes after the restart delay and
// hands the beginning and end of every call to the last-callers database.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "core/state.h"
#include "formats/node_status.h"
#include "lastcallers/call_book.h"

namespace tarn {

// Where a scan learns each node's run state.
class RunStateSource {
 public:
  virtual ~RunStateSource() = default;
  // The run state of node n, or false to keep the one the table holds.
  // Called with the screen lock held.
  virtual bool probe(System& sys, int n, RunState& state) = 0;
  // True when a change is heard the moment it happens, not found by a
  // periodic probe.
  virtual bool heard_now() const { return false; }
};

// The polling scan's source: asks every node's run marker and process.
class PollProbe : public RunStateSource {
 public:
  bool probe(System& sys, int n, RunState& state) override;
};

// One scan of the node status file (the caller must not hold the screen
// lock), asking every run marker and process, its calls then taken at once
// by a call book of its own. At its end, when a redraw is pending, the main
// loop is woken.
void node_status_scan(System& sys);
// The same with the run states from `source`: the file is read once, its
// records copied into the node table under the screen lock, and the calls
// that begin and end are added to `calls` for the call book, which takes
// them after the lock is let go. Returns the calendar second of the next
// restart that falls due (0: none).
std::time_t node_status_scan(System& sys, RunStateSource& source, std::vector<CallEvent>& calls);

// The first calendar second at which a node of the first `records` will be
// past its restart delay, 0 when none will (screen lock held).
std::time_t next_restart(const System& sys, int records);

// How the monitor learns of changes, for --check and the settings screen:
// the mode in force once the monitor runs, before that the mode it would
// take on this system; in *dirs (when given) each directory watched and
// whether it is polled (empty when everything is polled). Once the monitor
// runs, with the screen lock held.
std::string change_detection_text(System& sys, std::vector<WatchedDirectory>* dirs = nullptr);

// Copies the node status records and the run states into the node table as
// a scan does, but with none of a scan's events: no log line, no restart, no
// call bookkeeping, nothing written; it takes the screen lock for that.
// Returns the records read, -1 when the node status file cannot be opened.
int read_node_table(System& sys);

// Thread body: asks for a first redraw, then scans whenever a watched file
// changes or a node's process ends (at least node_rate apart for writes,
// and every few seconds as a safety net, and every node_rate where a
// directory is polled); where the kernel cannot report changes, every
// node_rate milliseconds. Returns when a stop is requested.
void monitor_thread(System& sys);

}  // namespace tarn
