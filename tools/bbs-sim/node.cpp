// `bbs-sim node`: one node process. It announces itself with its run marker
// and takes it away again at an orderly end.
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "commands.h"
#include "platform/file.h"
#include "procs.h"
#include "records.h"
#include "tree.h"

namespace bbssim {

int node_process(const NodeOptions& o) {
  Tree t = tree_at(o.dir);
  TreeInfo info = load_tree_info(t);
  check_node(info, o.node);
  const long me = static_cast<long>(::getpid());
  long other = marker_pid(t, o.node);
  if (other > 0 && other != me && process_alive(other) && is_tree_node_process(t, o.node, other))
    throw SimError("node " + std::to_string(o.node) + " already runs (process " + std::to_string(other) + ")");

  install_stop_handlers();
  write_marker(t, o.node, me);

  using clock = std::chrono::steady_clock;
  const auto started = clock::now();
  while (!stop_requested()) {
    if (o.crash_after) {
      double up = std::chrono::duration<double>(clock::now() - started).count();
      if (up >= *o.crash_after) std::_Exit(3);  // as a crash: the marker stays
      sleep_unless_stopped(*o.crash_after - up < 0.1 ? *o.crash_after - up : 0.1);
    } else {
      sleep_unless_stopped(0.5);
    }
  }
  // Another process may have taken the node over meanwhile; its marker stays.
  if (marker_pid(t, o.node) == me) tarn::platform::remove_file(t.marker(o.node));
  return 0;
}

}  // namespace bbssim
