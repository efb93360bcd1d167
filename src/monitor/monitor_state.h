// What the monitor keeps between its scans of its own. One per System,
// owned by the application (app/feature_states.h), which sets
// System::monitor.
#pragma once

#include <array>
#include <cassert>
#include <ctime>

#include "core/state.h"

namespace tarn {

// A node's latest start, as the monitor follows it.
struct NodeStart {
  // Where the start's report comes whether its command ended within its
  // first seconds (platform::read_start_end); -1 when there is none to hear.
  int end_report = -1;
  // Calendar second up to which the monitor looks at the node again every
  // node_rate after the start, until its run marker appears: while changes
  // are heard, a marker that never comes is not heard. 0: no look.
  std::time_t look_until = 0;
};

struct MonitorState {
  MonitorState() = default;
  ~MonitorState();
  MonitorState(const MonitorState&) = delete;
  MonitorState& operator=(const MonitorState&) = delete;

  // Per node, its latest start as the monitor follows it. Changed only with
  // screen_lock held; the descriptors close with the state.
  std::array<NodeStart, kNodeSlots> node_starts{};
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
inline const MonitorState& monitor_state(const System& sys) {
  assert(sys.monitor != nullptr && "no monitor state wired into the System");
  return *sys.monitor;
}

}  // namespace tarn
