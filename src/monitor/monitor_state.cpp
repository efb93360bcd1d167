/*
 * Closes the start-report descriptors still held at destruction.
 */
#include "monitor/monitor_state.h"

#include <unistd.h>

namespace tarn {

// Descriptor 0 counts as open; only negatives are skipped.
MonitorState::~MonitorState() {
  for (NodeStart& s : node_starts) {
    if (s.end_report >= 0) ::close(s.end_report);
  }
}

}  // namespace tarn
