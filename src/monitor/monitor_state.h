// What the monitor keeps between its scans of its own. One per System,
// owned by the application (app/feature_states.h), which sets
// System::monitor.
#pragma once

#include <cassert>

#include "core/state.h"

namespace tarn {

struct MonitorState {
  // The earliest boot time read so far (0: none yet): after the clock was
  // stepped forward, run markers written before the step are judged by it.
  // Changed only with screen_lock held.
  double earliest_boot_time = 0;
};

// The System's monitor state, which the application has set.
inline MonitorState& monitor_state(System& sys) {
  assert(sys.monitor != nullptr && "no monitor state wired into the System");
  return *sys.monitor;
}

}  // namespace tarn
