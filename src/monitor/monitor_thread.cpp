// The monitor thread: scans when the kernel reports a change (a watched file
// written or replaced, a run marker created or removed, a node's process
// ended), with a full scan every few seconds as a safety net; where changes
// cannot be heard, it scans every node_rate as the polling monitor always did.
// A directory whose file system does not report changes made elsewhere, or
// in which a full scan found a change no event announced, is polled every
// node_rate beside the events of the others.
#include <bitset>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "formats/activity_log.h"
#include "formats/user_file.h"
#include "lastcallers/call_book.h"
#include "monitor/node_monitor.h"
#include "monitor/run_state.h"
#include "platform/file_system.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/watch.h"

namespace tarn {
namespace {

using Clock = std::chrono::steady_clock;

// Changes heard within this time of the first are taken in one scan.
constexpr auto kBurst = std::chrono::milliseconds(1);


// How the monitor's call book waits: an end for node_rate at most (a
// polling monitor read the user record no earlier), or until the user file
// is heard to change; the bulletin at the book's usual spacing; the
// lookups of a large user file spaced.
CallBookTiming book_timing(int rate) {
  return CallBookTiming{rate, kBulletinSpacingMs, kLookupSpacingFactor, kMaxLookupSpacingMs};
}

// How long a change a full scan found may wait for its event.
constexpr auto kEventLag = std::chrono::milliseconds(100);

constexpr std::string_view kMarkerPrefix = "bbbsrun.";

// The node of a run marker's file name, 0 when the name is no node's marker.
int marker_node(std::string_view name) {
  if (name.substr(0, kMarkerPrefix.size()) != kMarkerPrefix) return 0;
  const std::string_view digits = name.substr(kMarkerPrefix.size());
  if (digits.empty() || digits.size() > 2 || digits[0] == '0') return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= kMaxNodes ? n : 0;
}

int ms_until(Clock::time_point t, Clock::time_point now) {
  if (t <= now) return 0;
  // Rounded up, so a wait never ends just before its moment.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(t - now).count());
}

class EventMonitor : public RunStateSource {
 public:
  EventMonitor(System& sys, CallBookThread& book) : sys_(sys), book_(book) {}
  ~EventMonitor() override {
    std::lock_guard<std::mutex> lk(sys_.stop_mu);
    if (registered_) sys_.stop_poke = nullptr;
  }
  EventMonitor(const EventMonitor&) = delete;
  EventMonitor& operator=(const EventMonitor&) = delete;

  // Opens the watches; false, with the reason, when the monitor must poll.
  bool start(std::string& why);
  // Scans as changes come until a stop is requested (true) or until changes
  // can no longer be heard (false, with the reason).
  bool run(int rate, std::string& why);

  bool probe(System& sys, int n, RunState& state) override;
  bool heard_now() const override { return true; }

 private:
  enum class Kind { Status, Stats, User, Other };
  // A directory watched, and whether its changes are also polled for.
  struct Dir {
    int watch;
    WatchedDirectory shown;
  };
  // What a scan copies of a node's record, to tell whether it changed.
  struct RecordCopy {
    std::uint8_t speed_mark, activity;
    std::uint32_t speed;
    std::string user_name, nick;
    bool operator==(const RecordCopy&) const = default;
  };
  struct Target {
    int watch;
    std::string name;
    Kind kind;
    std::size_t other;  // index into watched_files
  };
  bool add(const std::string& path, Kind kind, std::size_t other, std::string& why);
  // Watches directory `dir`; its watch, or -1 with the reason.
  int add_directory(const std::string& dir, std::string& why);
  void publish_directories();
  bool polls() const;
  // The changes a scan every node_rate finds in the polled directories,
  // taken as if they had been heard.
  void take_polled();
  std::vector<RecordCopy> record_copies();
  // A full scan found a node status record changed that no event announced:
  // the status file's directory is polled from now on, said once in the log.
  void poll_unannounced();
  void take(const platform::WatchEvents& ev);
  // Takes the changes heard until `until`.
  void gather(Clock::time_point until);
  void scan(bool all);
  // Whether a node is looked at again after a start (screen lock taken).
  bool any_look();

  System& sys_;
  CallBookThread& book_;
  platform::ChangeWatch watch_;
  std::vector<Target> targets_;
  std::vector<Dir> dirs_;
  // Directories polled since a full scan found a change no event announced,
  // with the reason: kept when everything is watched afresh.
  std::vector<WatchedDirectory> found_unannounced_;
  bool scanned_ = false;  // a scan has filled the node table
  std::vector<RecordCopy> before_;
  int marker_watch_ = -1;
  bool registered_ = false;
  bool all_ = true;                // the scan running asks every node
  std::bitset<kNodeSlots> dirty_;  // nodes whose marker changed or process ended
  bool written_ = false;           // a watched file was written since the last scan
  bool ended_ = false;             // a node's process ended since the last scan
  bool missed_ = false;            // changes may have been missed: watch afresh
  bool unsupported_ = false;       // a process descriptor was refused
  bool poked_ = false;             // woken from outside: a start, say
  bool looking_ = false;           // nodes are looked at after a start
  Clock::time_point last_look_{};  // the last scan, which looked at them
  std::time_t next_restart_ = 0;
  platform::WatchEvents events_;
  std::vector<CallEvent> calls_;
};

int EventMonitor::add_directory(const std::string& dir, std::string& why) {
  const int wd = watch_.watch_directory(dir, why);
  if (wd < 0) return -1;
  // One directory named twice (or by two names) is one watch.
  for (const Dir& d : dirs_)
    if (d.watch == wd) return wd;
  Dir d{wd, {dir.empty() ? std::string("./") : dir, false, std::string()}};
  if (const char* fs = platform::unreported_changes_file_system(sys_.file_system_type(dir)); fs != nullptr) {
    // Still watched: the changes made on this machine are heard at once.
    d.shown.polled = true;
    d.shown.why = std::string(fs) + " file system: changes made elsewhere are not reported";
  }
  for (const WatchedDirectory& f : found_unannounced_) {
    if (f.dir == d.shown.dir && !d.shown.polled) d.shown = f;
  }
  dirs_.push_back(d);
  return wd;
}

bool EventMonitor::add(const std::string& path, Kind kind, std::size_t other, std::string& why) {
  const int wd = add_directory(platform::directory_of(path), why);
  if (wd < 0) return false;
  targets_.push_back({wd, platform::base_name(path), kind, other});
  return true;
}

void EventMonitor::publish_directories() {
  std::lock_guard<platform::ScreenLock> hold(sys_.screen_lock);
  sys_.watched_directories.clear();
  for (const Dir& d : dirs_) sys_.watched_directories.push_back(d.shown);
}

bool EventMonitor::polls() const {
  for (const Dir& d : dirs_)
    if (d.shown.polled) return true;
  return false;
}

void EventMonitor::take_polled() {
  bool stats = false;
  for (const Dir& d : dirs_) {
    if (!d.shown.polled) continue;
    if (d.watch == marker_watch_) {
      for (int n = 1; n <= kMaxNodes; ++n) dirty_[static_cast<std::size_t>(n)] = true;
    }
    for (const Target& t : targets_) {
      if (t.watch != d.watch) continue;
      switch (t.kind) {
        case Kind::Status: written_ = true; break;
        case Kind::Stats: stats = true; break;
        // Unheard there: an end waits node_rate for its user record.
        case Kind::User: break;
        case Kind::Other: sys_.watched_files[t.other].changed(); break;
      }
    }
  }
  if (stats) {
    std::lock_guard<platform::ScreenLock> hold(sys_.screen_lock);
    sys_.stats_changed = true;
  }
}

std::vector<EventMonitor::RecordCopy> EventMonitor::record_copies() {
  std::vector<RecordCopy> out;
  out.reserve(kNodeSlots);
  std::lock_guard<platform::ScreenLock> hold(sys_.screen_lock);
  for (const NodeState& n : sys_.nodes) out.push_back({n.speed_mark, n.activity, n.speed, n.user_name, n.nick});
  return out;
}

void EventMonitor::poll_unannounced() {
  for (const Target& t : targets_) {
    if (t.kind != Kind::Status) continue;
    for (Dir& d : dirs_) {
      if (d.watch != t.watch || d.shown.polled) continue;
      d.shown.polled = true;
      d.shown.why = "a full scan found a change that no event announced";
      found_unannounced_.push_back(d.shown);
      {
        std::lock_guard<platform::ScreenLock> hold(sys_.screen_lock);
        log_event(sys_, "Changes in " + d.shown.dir + " come without events: it is scanned every " +
                            std::to_string(sys_.config.node_rate) + " ms from now on.");
      }
      publish_directories();
    }
  }
}

bool EventMonitor::start(std::string& why) {
  targets_.clear();
  dirs_.clear();
  if (!platform::process_descriptors_supported()) {
    why = "the kernel gives no process descriptors";
    return false;
  }
  if (!watch_.open(sys_.watch_limit, why)) return false;
  marker_watch_ = add_directory(sys_.bbbs.node_dir, why);
  if (marker_watch_ < 0) return false;
  if (!add(sys_.bbbs.node_status_path, Kind::Status, 0, why)) return false;
  if (!add(sys_.bbbs.stat_path, Kind::Stats, 0, why)) return false;
  if (!add(sys_.bbbs.user_path, Kind::User, 0, why)) return false;
  for (std::size_t i = 0; i < sys_.watched_files.size(); ++i) {
    if (!add(sys_.watched_files[i].path, Kind::Other, i, why)) return false;
  }
  publish_directories();
  return true;
}

bool EventMonitor::probe(System& sys, int n, RunState& state) {
  if (!all_ && !dirty_[static_cast<std::size_t>(n)] && !looking_after_start(sys, n)) return false;
  std::int64_t pid = 0;
  double changed = 0;
  if (!read_run_marker(sys, n, pid, changed)) {
    watch_.unwatch_process(n);
    state = RunState::NotRunning;
    return true;
  }
  switch (watch_.watch_process(n, static_cast<long>(pid))) {
    case platform::ProcessWatch::Watching:
      state = RunState::Running;
      // A process that got the ID of a node that ended is no node.
      if (started_after_marker(sys, pid, changed)) {
        watch_.unwatch_process(n);
        state = RunState::Down;
      }
      break;
    case platform::ProcessWatch::Ended: state = RunState::Down; break;
    case platform::ProcessWatch::Unsupported:
      // This scan answers as the polling monitor does; the thread then polls.
      unsupported_ = true;
      state = pid > 0 && platform::process_exists(static_cast<long>(pid)) && !started_after_marker(sys, pid, changed)
                  ? RunState::Running
                  : RunState::Down;
      break;
  }
  return true;
}

void EventMonitor::take(const platform::WatchEvents& ev) {
  if (ev.missed) missed_ = true;
  if (ev.poked) poked_ = true;
  for (int key : ev.ended) {
    if (key < 1 || key > kMaxNodes) continue;
    dirty_[static_cast<std::size_t>(key)] = true;
    ended_ = true;
  }
  bool stats = false;
  bool users = false;
  for (const platform::WatchEvents::FileChange& f : ev.files) {
    if (f.watch == marker_watch_) {
      if (const int n = marker_node(f.name); n != 0) {
        dirty_[static_cast<std::size_t>(n)] = true;
        written_ = true;
        continue;
      }
    }
    for (const Target& t : targets_) {
      if (t.watch != f.watch || t.name != f.name) continue;
      switch (t.kind) {
        case Kind::Status: written_ = true; break;
        case Kind::Stats: stats = true; break;
        case Kind::User: users = true; break;
        case Kind::Other: sys_.watched_files[t.other].changed(); break;
      }
    }
  }
  if (users) {
    // The BBS wrote a user record: ends waiting for it are due. A file
    // renamed over is let go of at once.
    forget_replaced_user_file(sys_);
    book_.user_file_changed();
  }
  // The status line shows the new counts at its next drawing, at the
  // clock's next second at the latest: no wake-up of its own.
  if (stats) {
    std::lock_guard<platform::ScreenLock> hold(sys_.screen_lock);
    sys_.stats_changed = true;
  }
}

void EventMonitor::scan(bool all) {
  // What queued meanwhile (writes not heard in a quiet time) is covered by
  // this scan, which reads the whole file: taken now, it causes no second.
  events_.clear();
  if (watch_.wait(0, events_)) take(events_);
  if (all) {
    // The status line reads the statistics file only when it was heard to
    // change: a full scan has it read as well, in case a change went unheard.
    std::lock_guard<platform::ScreenLock> hold(sys_.screen_lock);
    sys_.stats_changed = true;
  }
  // Second guard: a full scan that finds a record changed since the last
  // scan, with no event for the status file heard before or during it.
  const bool guard = all && scanned_ && !written_;
  if (guard) before_ = record_copies();
  all_ = all;
  next_restart_ = node_status_scan(sys_, *this, calls_);
  scanned_ = true;
  if (all) report_event(sys_, EventKind::FullScan);
  all_ = false;
  // The calls the scan saw are booked now that the lock is free.
  book_.take(calls_);
  dirty_.reset();
  written_ = false;
  ended_ = false;
  // Every scan looks at the nodes started a while ago.
  last_look_ = Clock::now();
  looking_ = any_look();
  if (!guard) return;
  // A write the scan saw has queued its event by now (the kernel queues it
  // in the write itself); what this takes stays for the next scan.
  events_.clear();
  if (watch_.wait(0, events_)) take(events_);
  if (written_ || record_copies() == before_) return;
  // A writer queues its event just after its bytes are in place: one that
  // was held up between the two is given a moment before the change counts
  // as unannounced.
  const Clock::time_point until = Clock::now() + kEventLag;
  for (Clock::time_point now; !written_ && (now = Clock::now()) < until;) {
    events_.clear();
    if (watch_.wait(ms_until(until, now), events_)) take(events_);
  }
  if (!written_) poll_unannounced();
}

bool EventMonitor::any_look() {
  std::lock_guard<platform::ScreenLock> hold(sys_.screen_lock);
  for (int n = 1; n <= kMaxNodes; ++n) {
    if (looking_after_start(sys_, n)) return true;
  }
  return false;
}

bool EventMonitor::run(int rate, std::string& why) {
  {
    std::lock_guard<std::mutex> lk(sys_.stop_mu);
    if (sys_.stopping) return true;
    sys_.stop_poke = [this] { watch_.poke(); };
    registered_ = true;
  }
  const auto pause = std::chrono::milliseconds(rate);
  // While changes are heard, a full scan still runs every full_scan_ms: it
  // finds what no event brought (a missed event, a clock jump, a file
  // system that reports no changes).
  const auto full_scan = std::chrono::milliseconds(sys_.full_scan_ms);
  Clock::time_point next_full = Clock::now();
  // Only scans caused by writes keep node_rate apart: a safety scan, a
  // restart or a process end does not put the next login off.
  Clock::time_point last_write_scan = next_full - pause;
  // Where a directory is polled, a scan every node_rate.
  Clock::time_point next_poll = next_full + pause;
  for (;;) {
    if (sys_.stopping) return true;
    if (unsupported_) {
      why = "a process descriptor was refused";
      return false;
    }
    if (missed_) {
      // The kernel's queue overflowed or a watched directory went: watch
      // everything afresh and look at every node.
      missed_ = false;
      {
        std::lock_guard<std::mutex> lk(sys_.stop_mu);
        sys_.stop_poke = nullptr;
        registered_ = false;
      }
      if (!start(why)) return false;
      // What went unheard meanwhile is no sign of a file system that
      // reports nothing.
      scanned_ = false;
      {
        std::lock_guard<std::mutex> lk(sys_.stop_mu);
        if (sys_.stopping) return true;
        sys_.stop_poke = [this] { watch_.poke(); };
        registered_ = true;
      }
      next_full = Clock::now();
    }
    if (poked_) {
      // A start from the console: its first look comes one node_rate later.
      poked_ = false;
      if (!looking_ && any_look()) {
        looking_ = true;
        last_look_ = Clock::now();
      }
    }
    Clock::time_point now = Clock::now();
    if (now >= next_full) {
      scan(true);
      next_full = Clock::now() + full_scan;
      next_poll = Clock::now() + pause;
      continue;
    }
    if (polls() && now >= next_poll) {
      take_polled();
      scan(false);
      next_poll = Clock::now() + pause;
      last_write_scan = Clock::now();
      continue;
    }
    const bool restart_due = next_restart_ != 0 && sys_.now() >= next_restart_;
    // After a start the node is looked at every node_rate: that its marker
    // has not come is heard from no one.
    const bool look_due = looking_ && now >= last_look_ + pause;
    // A process end is taken at once, with what else comes in its burst.
    if (ended_ || restart_due || look_due) {
      gather(now + kBurst);
      if (sys_.stopping) return true;
      scan(false);
      continue;
    }
    // Within node_rate of the last scan for writes, writes are not heard: they
    // stay queued and are taken together when the time is up. The end of a
    // process is heard at once all the same.
    const bool quiet = now < last_write_scan + pause;
    Clock::time_point wake_at = next_full;
    if (quiet) wake_at = std::min(wake_at, last_write_scan + pause);
    if (next_restart_ != 0) {
      const auto seconds = std::chrono::seconds(next_restart_ - sys_.now());
      wake_at = std::min(wake_at, now + seconds);
    }
    if (looking_) wake_at = std::min(wake_at, last_look_ + pause);
    if (polls()) wake_at = std::min(wake_at, next_poll);
    events_.clear();
    const Clock::time_point waited_from = now;
    if (!watch_.wait(ms_until(wake_at, now), events_, !quiet)) continue;
    take(events_);
    if (quiet || !written_) continue;
    // Writes queued during the quiet time came together already; a first
    // write after a quiet spell waits a moment for the rest of its burst.
    now = Clock::now();
    if (now - waited_from >= std::chrono::milliseconds(1)) gather(now + kBurst);
    if (sys_.stopping) return true;
    scan(false);
    last_write_scan = Clock::now();
  }
}

void EventMonitor::gather(Clock::time_point until) {
  for (Clock::time_point now; (now = Clock::now()) < until;) {
    events_.clear();
    if (watch_.wait(ms_until(until, now), events_)) take(events_);
  }
}

void set_mode(System& sys, WatchMode mode, const std::string& why) {
  std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
  sys.polling_reason = mode == WatchMode::Polling ? why : std::string();
  // Polling as a whole, every directory is polled alike.
  if (mode == WatchMode::Polling) sys.watched_directories.clear();
  sys.watch_mode.store(mode);
}

}  // namespace

std::string change_detection_text(System& sys, std::vector<WatchedDirectory>* dirs) {
  if (sys.watch_mode.load() != WatchMode::NotStarted) {
    if (dirs != nullptr) *dirs = sys.watched_directories;
    return watch_mode_text(sys);
  }
  // Not started: the watches the monitor would open, opened once and closed.
  System trial_state;
  trial_state.config = sys.config;
  trial_state.bbbs = sys.bbbs;
  trial_state.watch_limit = sys.watch_limit;
  trial_state.file_system_type = sys.file_system_type;
  trial_state.full_scan_ms = sys.full_scan_ms;
  for (const WatchedFile& w : sys.watched_files) trial_state.watched_files.push_back({w.path, [] {}});
  std::string why;
  {
    CallBookThread book(trial_state, CallBookTiming{});
    EventMonitor trial(trial_state, book);
    trial_state.watch_mode = trial.start(why) ? WatchMode::Events : WatchMode::Polling;
  }
  trial_state.polling_reason = why;
  if (trial_state.watch_mode == WatchMode::Polling) trial_state.watched_directories.clear();
  if (dirs != nullptr) *dirs = trial_state.watched_directories;
  return watch_mode_text(trial_state);
}

void monitor_thread(System& sys) {
  assert(!sys.screen_lock.held_by_me());
  int rate;
  {
    std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
    sys.redraw_pending = true;
    rate = sys.config.node_rate;
  }
  CallBookThread book(sys, book_timing(rate));
  book.start();
  {
    EventMonitor events(sys, book);
    std::string why;
    if (events.start(why)) {
      set_mode(sys, WatchMode::Events, why);
      if (events.run(rate, why)) {
        book.finish();
        return;
      }
    }
    set_mode(sys, WatchMode::Polling, why);
  }
  PollProbe probe;
  std::vector<CallEvent> calls;
  for (;;) {
    // Every polling scan asks every node.
    node_status_scan(sys, probe, calls);
    report_event(sys, EventKind::FullScan);
    book.take(calls);
    if (wait_for_stop(sys, rate)) {
      book.finish();
      return;
    }
  }
}

}  // namespace tarn
