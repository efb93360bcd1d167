// `bbs-sim run`: the BBS at work. Starts the node processes that do not run,
// then turns one scheduled event per tick into file changes, as the node
// processes of a real BBS would, until a stop signal or the tick limit.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "commands.h"
#include "people.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/time.h"
#include "procs.h"
#include "records.h"
#include "scheduler.h"
#include "tree.h"

namespace bbssim {
namespace {

namespace pf = tarn::platform;

// Flushes after each line, so that progress shows at once even when standard output is a pipe or a
// file, which would otherwise be buffered in blocks.
void say(const std::string& text) {
  std::string stamp = pf::format_local_time("%H:%M:%S ", pf::now_seconds());
  std::fprintf(stdout, "%s%s\n", stamp.c_str(), text.c_str());
  std::fflush(stdout);
}

void warn(const std::string& text) {
  std::fprintf(stderr, "bbs-sim run: %s\n", text.c_str());
  std::fflush(stderr);
}

// Turns events into file changes and looks after the node processes. The run loop calls reap,
// apply and read_messages once per tick in that order, and stop_nodes after the last logout. Two
// maps carry state from tick to tick: children_ for processes started here, seated_ for the record
// last built for each caller.
class Bbs {
 public:
  Bbs(Tree t, TreeInfo info) : t_(std::move(t)), info_(info) {}

  const Tree& tree() const { return t_; }

  // Who may call: every user whose status is active (the SysOp included).
  std::vector<int> callers() const {
    // An entry is the record's position in the user file, the same number that Event::user carries
    // and read_user takes. The loop bound leaves out a last record that is not complete.
    std::vector<int> out;
    Bytes f = read_file(t_.user_path());
    for (std::size_t i = 0; (i + 1) * user_rec::kSize <= f.size(); ++i)
      if (get_u8(f, i * user_rec::kSize + user_rec::kStatus) == 0) out.push_back(static_cast<int>(i));
    return out;
  }

  // Callers left on nodes by an earlier run that did not end in order.
  void clear_stale_calls() {
    // Must run before the first event: the scheduler begins with empty seats, so an activity left
    // over here would never get a Logout. The try block is inside the loop, so that one unreadable
    // record does not keep later nodes from being cleared.
    for (int n = 1; n <= info_.node_count; ++n) {
      if (n == info_.own_node) continue;
      try {
        if (get_u8(read_node_record(t_, n), node_rec::kActivity) != 0) {
          write_node_activity(t_, n, 0);
          say("node " + std::to_string(n) + ": stale call cleared");
        }
      } catch (const SimError& e) {
        warn(e.what());
      }
    }
  }

  void start_nodes(const std::string& exe) {
    std::string dir = t_.top.substr(0, t_.top.size() - 1);
    std::map<int, long> started;
    for (int n = 1; n <= info_.node_count; ++n) {
      // A node that already runs is not entered in children_; stop_nodes finds it later through
      // its marker.
      if (n == info_.own_node || node_running(t_, n)) continue;
      long pid = start_node_child(exe, dir, n);
      if (pid <= 0) {
        warn("cannot start node " + std::to_string(n));
        continue;
      }
      children_[n] = pid;
      started[n] = pid;
    }
    // Wait until each new node has announced itself, so that the first
    // ticks see the same nodes running on every run.
    for (auto [n, pid] : started) {
      // Up to 500 waits of 0.01 s, so about 5 seconds per node, ending early when the process
      // dies. The marker has to equal the new process ID, because one left by an earlier process
      // may still be there.
      for (int i = 0; i < 500 && marker_pid(t_, n) != pid && process_alive(pid); ++i) sleep_unless_stopped(0.01);
      if (marker_pid(t_, n) == pid) say("node " + std::to_string(n) + ": started (process " + std::to_string(pid) + ")");
      else warn("node " + std::to_string(n) + " did not write its run marker");
    }
  }

  std::vector<bool> running() const {
    // One slot more than there are nodes, so that the node number is the index. The test pid > 0
    // turns both answers without a process, 0 and -1, into "not running".
    std::vector<bool> r(static_cast<std::size_t>(info_.node_count) + 1, false);
    for (int n = 1; n <= info_.node_count; ++n) {
      long pid = marker_pid(t_, n);
      r[static_cast<std::size_t>(n)] = pid > 0 && process_alive(pid);
    }
    return r;
  }

  void apply(const Event& e) {
    if (e.type == EventType::Idle) return;
    say(describe(e));
    // One clock reading serves the whole event, so the user record, the statistics and the log
    // line of a logout agree on the time.
    const std::time_t now = pf::now_seconds();
    // A SimError costs only the rest of this event: it becomes a warning and the run goes on.
    // Changes made before the throw stay in the files.
    try {
      switch (e.type) {
        case EventType::Idle: break;
        case EventType::Login: login(e, now); break;
        case EventType::Activity: activity(e); break;
        case EventType::Logout: logout(e, now); break;
        case EventType::Message: message(e, now); break;
        case EventType::Crash: crash(e.node); break;
        case EventType::Mail:
          grow_stats(t_, StatsBlock::Net, 1, e.mail_msgs, now);
          append_log(t_.system_log(), log_line(now, "Mail session: " + std::to_string(e.mail_msgs) + " messages received"));
          break;
      }
    } catch (const SimError& err) {
      warn(err.what());
    }
  }

  // A caller reads the node messages waiting on their node, oldest first.
  void read_messages(const Scheduler& s) {
    const std::time_t now = pf::now_seconds();
    for (int n = 1; n <= info_.node_count; ++n) {
      // Messages for a node without a caller stay in its file until somebody is seated there.
      if (n == info_.own_node || !s.seated(n)) continue;
      try {
        for (const NodeMessage& m : take_messages(t_, n)) {
          say("node " + std::to_string(n) + ": read a message from node " + std::to_string(m.from_node) + ": " +
              utf8_from_cp850(m.text));
          // The log line keeps the message's code page 850 bytes; only the console line above is
          // converted to UTF-8.
          append_log(t_.node_log(n), log_line(now, "Node message from node " + std::to_string(m.from_node) + " (" +
                                                       m.sender + "): " + m.text));
        }
      } catch (const SimError& err) {
        warn(err.what());
      }
    }
  }

  void reap() {
    // Comes before the process_alive test because an ended child keeps its process ID until its
    // parent has waited for it. Dropping ended nodes from children_ also keeps stop_nodes from
    // signalling an ID that has since gone to another program.
    reap_children();
    for (auto it = children_.begin(); it != children_.end();)
      it = process_alive(it->second) ? std::next(it) : children_.erase(it);
  }

  // The nodes this run started, then every other node process of the tree.
  void stop_nodes() {
    // SIGTERM goes to every child before the first wait, so that they shut down side by side and
    // not one after another.
    for (auto [n, pid] : children_) ::kill(static_cast<pid_t>(pid), SIGTERM);
    for (auto [n, pid] : children_) {
      if (!wait_gone(pid, 5.0)) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        wait_gone(pid, 2.0);
      }
      say("node " + std::to_string(n) + ": stopped");
    }
    children_.clear();
    for (int n = 1; n <= info_.node_count; ++n) {
      long pid = marker_pid(t_, n);
      // This process ID comes from a file and not from a child started here, so the command line
      // has to confirm it before a signal is sent.
      if (pid <= 0 || !process_alive(pid) || !is_tree_node_process(t_, n, pid)) continue;
      ::kill(static_cast<pid_t>(pid), SIGTERM);
      if (!wait_gone(pid, 5.0)) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        wait_gone(pid, 2.0);
      }
      say("node " + std::to_string(n) + ": stopped (process " + std::to_string(pid) + ")");
    }
  }

 private:
  void login(const Event& e, std::time_t now) {
    Bytes u = read_user(t_, e.user);
    NodeLogin l;
    l.speed_mark = e.speed_mark;
    l.activity = e.activity;
    l.speed = e.speed;
    l.login_time = login_clock(now);
    l.name = get_text(u, user_rec::kName, user_rec::kNameWidth);
    l.nick = nick_for(l.name);
    l.node_number = static_cast<std::uint16_t>(e.node);
    // The stored 16 bits are read as signed: 0xFFFF becomes -1, and any negative limit is written
    // as 999, while 60 stays 60.
    auto limit = static_cast<std::int16_t>(get_u16(u, user_rec::kTimeLimit));
    l.time_left = static_cast<std::uint16_t>(limit < 0 ? 999 : limit);
    // Stored before the write, so that if the write throws, the next activity event still puts
    // this caller's record in place.
    seated_[e.node] = encode_node_record(l);
    write_node_record(t_, e.node, seated_[e.node]);
    append_log(t_.node_log(e.node), log_line(now, "Login: " + l.name + ", " +
                                                      (e.speed == 0 ? std::string("local") : std::to_string(e.speed) + " bps")));
  }

  // The whole record again, so that a login record lost while the console
  // rewrote the file does not leave the activity under an old caller's name.
  void activity(const Event& e) {
    auto it = seated_.find(e.node);
    // There is no entry when the login failed before its record was built, for example in
    // read_user.
    if (it == seated_.end()) return;
    put_u8(it->second, node_rec::kActivity, e.activity);
    write_node_record(t_, e.node, it->second);
  }

  void logout(const Event& e, std::time_t now) {
    seated_.erase(e.node);
    write_node_activity(t_, e.node, 0);
    std::string name = get_text(read_user(t_, e.user), user_rec::kName, user_rec::kNameWidth);
    // A dropped call leaves only a log line. Its counters are all 0, since the scheduler fills
    // them in for orderly logouts only, and neither the user record nor the statistics grow.
    if (e.dropped) {
      append_log(t_.node_log(e.node), log_line(now, "Carrier lost: " + name));
      return;
    }
    grow_user(t_, e.user, e.counters, now);
    // User record 0 is the SysOp, whose calls are counted in a block of their own.
    grow_stats(t_, e.user == 0 ? StatsBlock::Sysop : StatsBlock::Users, 1, e.counters.msgs_left, now);
    const CallCounters& c = e.counters;
    append_log(t_.node_log(e.node),
               log_line(now, "Logout: " + name + ", " + std::to_string(c.msgs_left) + " messages written, " +
                                 std::to_string(c.msgs_read) + " read, " + std::to_string(c.downloads) + " files down (" +
                                 std::to_string(c.kbytes_down) + " KB), " + std::to_string(c.uploads) + " up (" +
                                 std::to_string(c.kbytes_up) + " KB)"));
  }

  void message(const Event& e, std::time_t now) {
    NodeMessage m;
    m.from_node = static_cast<std::uint16_t>(e.node);
    m.kind = 16;
    m.text = e.text;
    m.sender = get_text(read_user(t_, e.user), user_rec::kName, user_rec::kNameWidth);
    // The message goes to the own node's file, but the log line below goes to the sender's node.
    append_message(t_, info_.own_node, m);
    append_log(t_.node_log(e.node), log_line(now, "Message to node " + std::to_string(info_.own_node) + ": " + e.text));
  }

  void crash(int n) {
    long pid = marker_pid(t_, n);
    // SIGKILL gives the process no chance to tidy up, so its marker goes on naming a process that
    // has ended. This run does not start the node again.
    if (pid <= 0 || !process_alive(pid) || !is_tree_node_process(t_, n, pid)) return;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    wait_gone(pid, 2.0);
    children_.erase(n);
  }

  Tree t_;
  TreeInfo info_;
  // node -> process ID, for nodes this run started and has not yet seen end
  std::map<int, long> children_;
  std::map<int, Bytes> seated_;  // node -> the seated caller's record
};

// One run at a time per tree: DIR/bbs-sim.pid names the run's process.
class RunLock {
 public:
  explicit RunLock(const Tree& t) : path_(t.run_lock()) {
    if (pf::file_exists(path_)) {
      const long pid = static_cast<long>(pf::parse_decimal(read_file(path_)));
      // Arguments in /proc/PID/cmdline are separated by NUL bytes, so the search below finds "run"
      // only as a whole argument. The explicit length 5 keeps both NULs in the search string;
      // without it the string would end at the first one and be empty, which matches everything.
      std::string cmd = pid > 0 ? pf::read_whole("/proc/" + std::to_string(pid) + "/cmdline") : "";
      // A throw here means the destructor does not run, so the other run's file stays in place.
      if (pid > 0 && pid != ::getpid() && process_alive(pid) && cmd.find(std::string("\0run\0", 5)) != std::string::npos)
        throw SimError("another bbs-sim run works on this tree (process " + std::to_string(pid) + ")");
    }
    write_file(path_, std::to_string(::getpid()) + "\r\n");
  }
  ~RunLock() { pf::remove_file(path_); }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  std::string path_;
};

}  // namespace

int run_bbs(const RunOptions& o) {
  Tree t = tree_at(o.dir);
  TreeInfo info = load_tree_info(t);
  const std::string exe = self_executable();
  // The process ID in the upper half gives runs started in the same second different seeds. The
  // seed is printed below, so that a run can be repeated with it.
  std::uint32_t seed = o.seed ? *o.seed
                              : static_cast<std::uint32_t>(pf::now_seconds()) ^ (static_cast<std::uint32_t>(::getpid()) << 16);
  install_stop_handlers();
  // Taken before the first change to the tree, and declared before bbs so that it is released
  // last.
  RunLock lock(t);
  Bbs bbs(t, info);
  say("bbs-sim run: seed " + std::to_string(seed) + ", " + std::to_string(info.node_count) + " nodes, own node " +
      std::to_string(info.own_node));
  bbs.clear_stale_calls();
  // The callers are read once, so a user whose status changes during the run is not noticed.
  Scheduler sched(seed, info.node_count, info.own_node, bbs.callers());
  bbs.start_nodes(exe);

  for (long tick = 0; !stop_requested() && (o.ticks < 0 || tick < o.ticks); ++tick) {
    bbs.reap();
    // The running nodes are looked up anew each tick, so that the caller of a node whose process
    // has ended is logged out as dropped.
    bbs.apply(sched.next(bbs.running()));
    bbs.read_messages(sched);
    // No pause after the last tick: with ticks = 3 it sleeps after ticks 0 and 1 only. A negative
    // limit means no end.
    if (o.ticks < 0 || tick + 1 < o.ticks) sleep_unless_stopped(o.pace);
  }

  // Logs every caller out before the nodes stop, so that their counters still reach the user
  // records.
  for (const Event& e : sched.end_all()) bbs.apply(e);
  bbs.stop_nodes();
  say("bbs-sim run: stopped");
  return 0;
}

}  // namespace bbssim
