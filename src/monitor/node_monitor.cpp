#include "monitor/node_monitor.h"

#include <cassert>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/le.h"
#include "lastcallers/bulletin.h"
#include "lastcallers/last_callers.h"
#include "formats/activity_log.h"
#include "monitor/run_state.h"
#include "platform/file.h"
#include "platform/format.h"

namespace tarn {
namespace {

using platform::Access;
using platform::File;
using platform::Mode;
using platform::Share;

bool open_status(System& sys, File& f) {
  // One attempt, deny-none: the BBS goes on writing the file.
  return f.open(sys.bbbs.node_status_path, Access::Read, Share::DenyNone, Mode::Binary);
}

void log_node(System& sys, const char* format, int n) {
  char line[80];
  std::snprintf(line, sizeof line, format, n);
  log_event(sys, line);
}

// The polling scan asks every node's run marker and process.
class PollProbe : public RunStateSource {
 public:
  bool probe(System& sys, int n, RunState& state) override {
    state = probe_run_state(sys, n);
    return true;
  }
};

void update_run_state(System& sys, RunStateSource& source, int n) {
  NodeState& node = sys.nodes[static_cast<std::size_t>(n)];
  RunState state;
  if (!source.probe(sys, n, state) || state == node.run_state) return;
  // A node heard ending was running until this moment: the restart delay
  // counts from here, as from the last scan that saw it running when polled.
  if (node.run_state == RunState::Running && source.heard_now()) node.last_running = sys.now();
  node.run_state = state;
  sys.redraw_pending = true;
  switch (state) {
    case RunState::Down: {
      log_node(sys, "Status of node %d changed to 'down'.", n);
      // Left down when no restart will come for it.
      const bool restarts = node.restart_enabled == 1 && sys.config.restart_mode != 0;
      report_event(sys, restarts ? EventKind::NodeDown : EventKind::NodeLeftDown, n,
                   platform::format(restarts ? "Node %d is down; a restart follows." : "Node %d is down; it is not restarted.",
                                    n));
      break;
    }
    case RunState::Running:
      log_node(sys, "Status of node %d changed to 'running'.", n);
      report_event(sys, EventKind::NodeRunning, n, platform::format("Node %d is running.", n));
      break;
    case RunState::NotRunning:
      log_node(sys, "Status of node %d changed to 'not running'.", n);
      report_event(sys, EventKind::NodeNotRunning, n, platform::format("Node %d is not running.", n));
      break;
  }
}

void apply_restart_rule(System& sys, int n) {
  NodeState& node = sys.nodes[static_cast<std::size_t>(n)];
  if (node.restart_enabled != 1) return;
  std::time_t now = sys.now();
  if (node.run_state == RunState::Running) {
    node.last_running = now;
    return;
  }
  double elapsed = std::difftime(now, static_cast<std::time_t>(node.last_running));
  if (!(elapsed > static_cast<double>(sys.config.restart_delay) * 60.0)) return;
  // Mode 0 ("Disabled") restarts nothing; mode 1 only nodes found Down.
  if (sys.config.restart_mode == 0) return;
  if (sys.config.restart_mode == 1 && node.run_state == RunState::NotRunning) return;
  const RunState found = node.run_state;
  node.run_state = RunState::Running;
  node.last_running = now;
  sys.redraw_pending = true;
  log_node(sys, "Restart delay of node %d elapsed.", n);
  // Before the start, so that a start that fails is known as a restart's.
  report_event(sys, EventKind::NodeRestarted, n, platform::format("Node %d is restarted.", n));
  // A start known to have failed never shows as running: the row keeps
  // what the probe found, and no change is logged for it again.
  if (!start_node(sys, n)) node.run_state = found;
}

// Copies the BBS's view of the node; true when a field shown on the node's
// row changed, so the row is redrawn at once and not at the next key. The
// node's presence follows the copy: the senders judge by it, and they run
// while a screen or window keeps the rows from being drawn.
bool copy_record(NodeState& node, const unsigned char* rec) {
  const NodeStatusLayout& at = kNodeStatus;
  const std::uint8_t speed_mark = le::u8(rec, at.speed_mark);
  const std::uint8_t activity = le::u8(rec, at.activity);
  const std::uint32_t speed = le::u32(rec, at.speed);
  std::string user_name = le::text(rec, at.user_name, at.user_name_chars);
  std::string nick = le::text(rec, at.nick, at.nick_chars);
  const bool changed = speed_mark != node.speed_mark || activity != node.activity ||
                       speed != node.speed || user_name != node.user_name || nick != node.nick;
  node.speed_mark = speed_mark;
  node.activity = activity;
  node.user_present = activity != 0 ? 1 : 0;
  node.speed = speed;
  node.user_name = std::move(user_name);
  node.nick = std::move(nick);
  return changed;
}

// Closes the status file around a call event and reopens it at the same
// place. False when it cannot be reopened: the scan ends.
template <typename Event>
bool around_call_event(System& sys, File& f, Event event) {
  std::int64_t pos = f.tell();
  f.close();
  event();
  if (!open_status(sys, f)) return false;
  return f.seek(pos);
}

// Processes the record of node n; false when the scan must end.
bool process_record(System& sys, RunStateSource& source, File& f, int n, const unsigned char* rec,
                    bool& calls_ended) {
  update_run_state(sys, source, n);
  apply_restart_rule(sys, n);

  NodeState& node = sys.nodes[static_cast<std::size_t>(n)];
  if (copy_record(node, rec)) sys.redraw_pending = true;

  if (node.activity != 0 && node.logged_in == 0) {
    return around_call_event(sys, f, [&] {
      record_login(sys, n, le::text(rec, kNodeStatus.user_name));
      node.logged_in = 1;
      sys.redraw_pending = true;
    });
  }
  if (node.activity == 0 && node.logged_in == 1) {
    return around_call_event(sys, f, [&] {
      if (!node.login_name.empty()) {
        std::string name = node.login_name;
        record_logout(sys, le::u32(rec, kNodeStatus.speed), n, name);
      }
      node.logged_in = 0;
      calls_ended = true;
      sys.redraw_pending = true;
    });
  }
  return true;
}

}  // namespace

void node_status_scan(System& sys) {
  PollProbe probe;
  node_status_scan(sys, probe);
}

std::time_t node_status_scan(System& sys, RunStateSource& source) {
  assert(!sys.screen_lock.held_by_me());
  std::unique_lock<platform::ScreenLock> hold(sys.screen_lock);
  begin_scan(sys);
  File f;
  int records = 0;
  bool calls_ended = false;
  if (open_status(sys, f)) {
    unsigned char rec[kNodeStatus.record_size];
    // The per-node tables end at node 43; further records are not read.
    for (int n = 1; n <= kMaxNodes; ++n) {
      if (!f.read_exact(rec, sizeof rec)) break;
      records = n;
      if (!process_record(sys, source, f, n, rec, calls_ended)) break;
    }
    f.close();
  }
  hear_start_ends(sys);
  // The bulletin shows the calls that ended, once for all of the scan's.
  if (calls_ended && sys.config.lcb_entries != -1 && source.bulletin_now(sys)) write_lc_bulletin(sys);
  end_scan(sys);
  const bool wake = sys.redraw_pending && sys.wake;
  const std::time_t restart = next_restart(sys, records);
  hold.unlock();
  // Woken once the lock is free, the main loop takes it at once instead of
  // waiting for it.
  if (wake) sys.wake();
  report_event(sys, EventKind::ScanDone);
  return restart;
}

std::time_t next_restart(const System& sys, int records) {
  assert(sys.screen_lock.held_by_me());
  const Config& c = sys.config;
  if (c.restart_mode == 0) return 0;
  std::time_t first = 0;
  const std::time_t now = sys.now();
  for (int n = 1; n <= records && n <= kMaxNodes; ++n) {
    const NodeState& node = sys.nodes[static_cast<std::size_t>(n)];
    if (node.restart_enabled != 1 || node.run_state == RunState::Running) continue;
    if (c.restart_mode == 1 && node.run_state == RunState::NotRunning) continue;
    // The first whole second at which more than the delay has passed.
    const std::time_t due = static_cast<std::time_t>(node.last_running) + std::time_t{c.restart_delay} * 60 + 1;
    if (due > now && (first == 0 || due < first)) first = due;
  }
  return first;
}

int read_node_table(System& sys) {
  std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
  File f;
  if (!open_status(sys, f)) return -1;
  unsigned char rec[kNodeStatus.record_size];
  int n = 1;
  for (; n <= kMaxNodes && f.read_exact(rec, sizeof rec); ++n) {
    copy_record(sys.nodes[static_cast<std::size_t>(n)], rec);
  }
  f.close();
  for (int m = 1; m <= watched_nodes(sys.bbbs); ++m) {
    sys.nodes[static_cast<std::size_t>(m)].run_state = probe_run_state(sys, m);
  }
  return n - 1;
}

}  // namespace tarn
