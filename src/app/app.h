// Start-up, the two ways out, and the worker threads.
#pragma once

#include "core/state.h"
#include "platform/thread.h"

namespace tarn::console {
class Terminal;
}

namespace tarn {

// The main program: returns the exit status.
int tarn_main(int argc, char** argv);

// The worker threads that were started, kept for the exits.
struct Workers {
  platform::Thread monitor;
  platform::Thread tips;
  platform::Thread person;
  platform::Thread alerts;
  platform::Thread outputs;
};

// At start-up, before the workers: the last-callers bulletin is written
// afresh from tarnlcu.dat whenever the settings write one and the database
// is there, so that a rewrite still held back when the last run was killed
// is made up for (the bulletin may stand calls behind the database). With
// the screen lock held.
void rewrite_bulletin_at_start(System& sys);

// The interrupt exit up to the end of the process: the own node's presence
// is taken back, the workers are asked to stop and joined (one in the middle
// of a scan finishes it first), then the terminal's modes go back without
// clearing the screen. True when the caller now holds the screen lock, which
// keeps everyone else off the terminal until the process ends.
bool interrupt_exit(System& sys, Workers& workers, console::Terminal* terminal);

}  // namespace tarn
