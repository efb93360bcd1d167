#include "monitor/node_monitor.h"

#include <cassert>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "formats/user_file.h"
#include "lastcallers/call_book.h"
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
  log_event(sys, platform::format(format, n));
}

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
bool copy_record(NodeState& node, const NodeStatus& rec) {
  const std::uint8_t speed_mark = rec.speed_mark;
  const std::uint8_t activity = rec.activity;
  const std::uint32_t speed = rec.speed;
  std::string user_name = rec.user_name.substr(0, kNodeUserNameChars);
  std::string nick = rec.nick.substr(0, kNodeNickChars);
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

// A call seen on node n begins: what its record shows is kept to tell it
// from the next.
void begin_call(System& sys, int n, const NodeStatus& rec, std::vector<CallEvent>& calls) {
  NodeState& node = sys.nodes[static_cast<std::size_t>(n)];
  const std::string& name = rec.user_name;
  node.logged_in = 1;
  node.call_key = caller_key(name);
  node.call_clock = rec.login_time;
  sys.redraw_pending = true;
  calls.push_back({CallEvent::Kind::Login, n, name, 0, sys.now()});
}

void end_call(System& sys, int n, std::uint32_t speed, std::vector<CallEvent>& calls) {
  sys.nodes[static_cast<std::size_t>(n)].logged_in = 0;
  sys.redraw_pending = true;
  calls.push_back({CallEvent::Kind::Logout, n, {}, speed, sys.now()});
}

// Processes the record of node n.
void process_record(System& sys, RunStateSource& source, int n, const unsigned char* bytes,
                    std::vector<CallEvent>& calls) {
  const NodeStatus rec = decode_node_status(bytes);
  update_run_state(sys, source, n);
  apply_restart_rule(sys, n);

  NodeState& node = sys.nodes[static_cast<std::size_t>(n)];
  // The speed the call had up to now: a call that another replaced ended
  // with it.
  const std::uint32_t speed_before = node.speed;
  if (copy_record(node, rec)) sys.redraw_pending = true;

  if (node.activity != 0 && node.logged_in == 0) {
    begin_call(sys, n, rec, calls);
    return;
  }
  if (node.activity == 0 && node.logged_in == 1) {
    end_call(sys, n, rec.speed, calls);
    return;
  }
  if (node.activity != 0 && node.logged_in == 1) {
    // Another caller, or the same one logged in anew, with no idle record
    // seen between (the monitor was held up longer than the gap): the
    // earlier call ended unseen, noticed now.
    if (caller_key(rec.user_name) == node.call_key && rec.login_time == node.call_clock) {
      return;
    }
    log_node(sys, "New call on node %d with no end seen: the last call ends here.", n);
    end_call(sys, n, speed_before, calls);
    begin_call(sys, n, rec, calls);
  }
}

}  // namespace

bool PollProbe::probe(System& sys, int n, RunState& state) {
  state = probe_run_state(sys, n);
  return true;
}

void node_status_scan(System& sys) {
  PollProbe probe;
  std::vector<CallEvent> calls;
  node_status_scan(sys, probe, calls);
  // The calls are taken at once: an end does not wait for the user record.
  CallBook book(sys, CallBookTiming{});
  book.take(calls);
  book.finish();
}

std::time_t node_status_scan(System& sys, RunStateSource& source, std::vector<CallEvent>& calls) {
  assert(!sys.screen_lock.held_by_me());
  // A user file renamed over is let go of here at the latest.
  forget_replaced_user_file(sys);
  std::unique_lock<platform::ScreenLock> hold(sys.screen_lock);
  begin_scan(sys);
  File f;
  int records = 0;
  if (open_status(sys, f)) {
    // The whole file in one read: the records are copied under the lock,
    // the calls they show are taken after it.
    unsigned char all[kNodeStatusSize * kMaxNodes];
    const std::size_t got = f.read(all, sizeof all);
    f.close();
    // The per-node tables end at node 43; further records are not read.
    records = static_cast<int>(got / kNodeStatusSize);
    for (int n = 1; n <= records; ++n) {
      process_record(sys, source, n, all + static_cast<std::size_t>(n - 1) * kNodeStatusSize, calls);
    }
  }
  hear_start_ends(sys);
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
  unsigned char rec[kNodeStatusSize];
  int n = 1;
  for (; n <= kMaxNodes && f.read_exact(rec, sizeof rec); ++n) {
    copy_record(sys.nodes[static_cast<std::size_t>(n)], decode_node_status(rec));
  }
  f.close();
  for (int m = 1; m <= watched_nodes(sys.bbbs); ++m) {
    sys.nodes[static_cast<std::size_t>(m)].run_state = probe_run_state(sys, m);
  }
  return n - 1;
}

}  // namespace tarn
