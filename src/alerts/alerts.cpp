/*
 * Turns console events into system log lines and runs of the alert command. Events enter through
 * take on whatever thread reports them and wait in a queue under mu_; step, on the alerts thread,
 * empties the queue, lets handle decide which alerts an event raises, and then reaps ended
 * commands. raise holds back repeats within the quiet time and either starts the command or parks
 * the alert in its kind's slot until reap frees it. alert_at_end bypasses all of this, because the
 * alerts thread may be stopped or stuck by then.
 */
#include "alerts/alerts.h"

#include <sys/statvfs.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "console/cp850.h"
#include "formats/activity_log.h"
#include "platform/format.h"
#include "platform/process.h"
#include "platform/time.h"

extern char** environ;

namespace tarn {
namespace {

// In the order of AlertKind, whose values index it. A kind added without a name still compiles and
// leaves a null pointer here.
constexpr std::array<const char*, static_cast<std::size_t>(AlertKind::kCount)> kAlertNames = {
    "node_down", "restarts", "start_failed", "low_space", "write_failed", "console_started", "console_ended"};

// A start that fails this soon after a restart was the restart's.
constexpr std::time_t kRestartSpan = 60;
constexpr std::time_t kHour = 3600;
// Alerts of one kind that wait while its command runs; more are dropped.
constexpr std::size_t kMaxWaiting = 64;

std::size_t index(AlertKind k) { return static_cast<std::size_t>(k); }

// A text for a line of its own: control bytes (a line feed in a name) as blanks.
std::string one_line(const std::string& cp850) {
  std::string s = cp850;
  for (char& c : s) {
    // Without the cast, bytes from 0x80 up are negative where char is signed and would be blanked
    // as control bytes.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  return console::cp850_to_utf8(s);
}

// Rests on the declaration order of EventKind: a kind inserted before StartFailed is also logged
// by handle as a node event.
bool is_node_event(EventKind k) { return k <= EventKind::StartFailed; }

// Rounds down to whole megabytes: 2560 free blocks of 4096 bytes give 10. The factors are widened
// first so that the product does not overflow a narrower type.
long long statvfs_free_mb(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.empty() ? "." : path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize) / (1024 * 1024);
}

}  // namespace

const char* alert_name(AlertKind kind) { return kAlertNames[index(kind)]; }

// After the time comes "node_down node 3: " and the text, or "low_space: " for node 0, which
// stands for no node.
std::string alert_line(const Alert& a) {
  std::string line = platform::format_local_time("%Y-%m-%d %H:%M:%S ", a.time) + alert_name(a.kind);
  if (a.node != 0) line += platform::format(" node %d", a.node);
  return line + ": " + one_line(a.text) + "\n";
}

std::vector<std::string> alert_environment(const Alert& a, const std::string& bbs_dir,
                                           const std::vector<std::string>& inherited) {
  std::vector<std::string> env;
  // Each inherited name with the TARN_ prefix is dropped, not just the five set below, so that no
  // stale value stands beside a new one.
  for (const std::string& e : inherited) {
    if (e.rfind("TARN_", 0) != 0) env.push_back(e);
  }
  env.push_back(std::string("TARN_EVENT=") + alert_name(a.kind));
  env.push_back("TARN_NODE=" + (a.node != 0 ? std::to_string(a.node) : std::string()));
  env.push_back("TARN_TEXT=" + one_line(a.text));
  env.push_back("TARN_TIME=" + platform::format_local_time("%Y-%m-%dT%H:%M:%S%z", a.time));
  env.push_back("TARN_BBS=" + one_line(bbs_dir));
  return env;
}

int event_priority(EventKind kind) {
  switch (kind) {
    case EventKind::NodeLeftDown:
    case EventKind::StartFailed:
    case EventKind::WriteFailed: return LOG_ERR;
    case EventKind::NodeDown:
    case EventKind::NodeRestarted:
    case EventKind::LowSpace:
    case EventKind::ConsoleEnded: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

// NodeDown is an error here but a warning in event_priority: the alert means a node left down or a
// failed restart, the event alone does not.
int alert_priority(AlertKind kind) {
  switch (kind) {
    case AlertKind::NodeDown:
    case AlertKind::StartFailed:
    case AlertKind::WriteFailed: return LOG_ERR;
    case AlertKind::Restarts:
    case AlertKind::LowSpace:
    case AlertKind::ConsoleEnded: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

// cfg_ is a copy, so settings changed later have no effect here, and take can read it without a
// lock.
Alerts::Alerts(System& sys) : sys_(sys), cfg_(sys.config.named) { free_mb = statvfs_free_mb; }

bool Alerts::wanted() const { return !cfg_.alert_command.empty() || cfg_.syslog == 1; }

void Alerts::take(const Event& e) {
  switch (e.kind) {
    case EventKind::CallRecorded:
    case EventKind::MessageSent:
    case EventKind::MessageTaken:
    case EventKind::ScanDone: return;
    case EventKind::FullScan:
      if (cfg_.alert_free_mb <= 0) return;
      break;
    default: break;
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (ending_) return;
    // A flood (a log that cannot be written, line after line) is cut: the
    // quiet time would drop the most of it anyway.
    if (queue_.size() >= 256) return;
    queue_.push_back(e);
  }
  // Notified after the lock is released, so the woken thread does not block on mu_ at once.
  cv_.notify_one();
}

void Alerts::run() {
  for (;;) {
    step();
    std::unique_lock<std::mutex> lk(mu_);
    if (sys_.stopping) break;
    // An event that came during step found no one waiting to be notified, so the queue is looked
    // at again under the lock before sleeping.
    if (!queue_.empty()) continue;
    // While commands run they are looked at every 50 ms; otherwise the
    // thread sleeps until an event comes or a stop is asked for.
    const bool busy = running() > 0;
    cv_.wait_for(lk, std::chrono::milliseconds(busy ? 50 : 250));
  }
  // The commands still running are left to their supervisors.
}

int Alerts::running() const {
  int n = 0;
  for (const Slot& s : slots_) n += s.run.pid > 0 ? 1 : 0;
  return n;
}

void Alerts::step() {
  std::deque<Event> events;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // The swap lets handle work without mu_, so take is not held up by a command's start, and an
    // event reported from within handle cannot deadlock.
    events.swap(queue_);
  }
  for (const Event& e : events) handle(e);
  // Reaping comes last, so an alert just parked behind a command that has ended starts in this
  // same step.
  reap();
}

void Alerts::handle(const Event& e) {
  if (cfg_.syslog == 1 && is_node_event(e.kind)) platform::system_log(event_priority(e.kind), one_line(e.text));
  // A node outside the table shares entry 0 with events of no node, which keeps the array accesses
  // in range.
  const std::size_t n = e.node >= 0 && e.node < kNodeSlots ? static_cast<std::size_t>(e.node) : 0;
  switch (e.kind) {
    case EventKind::NodeLeftDown: raise(AlertKind::NodeDown, e.node, e.text, e.time, true); break;
    case EventKind::NodeRestarted: {
      last_restart_[n] = e.time;
      // A sliding hour: a restart exactly 3600 s old is dropped. With alert_restarts 3, the fourth
      // restart left in the window raises the alert.
      std::deque<std::time_t>& times = restarts_[n];
      times.push_back(e.time);
      while (!times.empty() && times.front() <= e.time - kHour) times.pop_front();
      if (static_cast<long long>(times.size()) > cfg_.alert_restarts) {
        raise(AlertKind::Restarts, e.node,
              platform::format("Node %d was restarted %zu times within an hour.", e.node, times.size()), e.time);
      }
      break;
    }
    case EventKind::StartFailed:
      raise(AlertKind::StartFailed, e.node, e.text, e.time, true);
      // A restart at 1000 is blamed for a failure up to 1060, not at 1061. Clearing the time keeps
      // a second failure from being put down to the same restart.
      if (last_restart_[n] != 0 && e.time - last_restart_[n] <= kRestartSpan) {
        last_restart_[n] = 0;
        raise(AlertKind::NodeDown, e.node, platform::format("Node %d is down; its restart failed.", e.node),
              e.time);
      }
      break;
    case EventKind::FullScan: {
      // The file systems of the BBS and of tarnlcu.dat.
      const std::string places[] = {sys_.config.bbs_dir, sys_.config.config_dir};
      std::string low;
      for (const std::string& place : places) {
        const long long mb = free_mb(place);
        // An unknown size (-1) is skipped. The space after each path ends it for the search, so a
        // directory named by both settings is listed once and "/bbs" is not found in "/bbs2 ".
        if (mb >= 0 && mb < cfg_.alert_free_mb && low.find((place.empty() ? "." : place) + " ") == std::string::npos) {
          if (!low.empty()) low += ", ";
          low += platform::format("%lld MB free at %s ", mb, place.empty() ? "." : place.c_str());
        }
      }
      if (!low.empty()) {
        low.pop_back();
        raise(AlertKind::LowSpace, 0,
              platform::format("Low disk space: %s (alert_free_mb %d).", low.c_str(), cfg_.alert_free_mb), e.time);
      }
      break;
    }
    case EventKind::WriteFailed: raise(AlertKind::WriteFailed, e.node, e.text, e.time); break;
    case EventKind::ConsoleStarted: raise(AlertKind::ConsoleStarted, 0, e.text, e.time); break;
    case EventKind::ConsoleEnded: raise(AlertKind::ConsoleEnded, 0, e.text, e.time); break;
    default: break;
  }
}

void Alerts::raise(AlertKind kind, int node, std::string text, std::time_t time, bool in_log) {
  const std::size_t n = node >= 0 && node < kNodeSlots ? static_cast<std::size_t>(node) : 0;
  std::time_t& last = last_[index(kind)][n];
  // With alert_quiet 10, an alert at 1000 silences those up to 1599, and one at 1600 passes.
  // Silenced alerts do not move the time, so a steady stream still gets through once per period.
  if (last != 0 && time - last < std::time_t{cfg_.alert_quiet} * 60) return;
  last = time;
  const Alert a{kind, node, std::move(text), time};
  // A node event is in the system log already, as it came.
  if (cfg_.syslog == 1 && !in_log) platform::system_log(alert_priority(kind), one_line(a.text));
  if (cfg_.alert_command.empty()) return;
  Slot& slot = slots_[index(kind)];
  if (slot.run.pid > 0) {
    // One at a time per kind: the others wait their turn (a few at most:
    // the quiet time keeps one per node).
    if (slot.waiting.size() < kMaxWaiting) slot.waiting.push_back(a);
    return;
  }
  start(a);
}

void Alerts::start(const Alert& a) {
  const std::vector<std::string> words = platform::split_command_line(cfg_.alert_command);
  const char* path = std::getenv("PATH");
  const std::string program = words.empty() ? std::string() : platform::find_program(words[0], path ? path : "");
  if (program.empty()) {
    command_failed(words.empty() ? std::string("it has no words")
                                 : "no program " + words[0] + " is found");
    return;
  }
  std::vector<std::string> inherited;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) inherited.emplace_back(*e);
  // The slot must be free when start is called: a running command's handle would be overwritten
  // and reap could no longer poll it.
  const int err = platform::start_supervised(program, words, alert_environment(a, sys_.config.bbs_dir, inherited),
                                             alert_line(a), limit_ms, slots_[index(a.kind)].run);
  if (err != 0) command_failed(std::string("it could not be started: ") + std::strerror(err));
}

void Alerts::reap() {
  for (std::size_t k = 0; k < slots_.size(); ++k) {
    Slot& slot = slots_[k];
    if (slot.run.pid <= 0) continue;
    const platform::RunResult r = platform::poll_supervised(slot.run);
    switch (r.end) {
      // Leaves the waiting alerts alone, as the slot is still taken.
      case platform::RunEnd::Running: continue;
      case platform::RunEnd::Exited:
        if (r.value == 0) {
          failure_logged_ = false;  // a later failure is told again
        } else {
          command_failed(platform::format("it ended with status %d", r.value));
        }
        break;
      case platform::RunEnd::Signalled: command_failed(platform::format("it was ended by signal %d", r.value)); break;
      case platform::RunEnd::TimedOut:
        // The value is in milliseconds: 30000 reads as "30 s".
        command_failed(platform::format("it ran longer than %g s and was ended", r.value / 1000.0));
        break;
      case platform::RunEnd::NotRun: command_failed(std::string("it could not run: ") + std::strerror(r.value)); break;
    }
    if (!slot.waiting.empty()) {
      // Moved out before pop_front, which destroys the element.
      const Alert next = std::move(slot.waiting.front());
      slot.waiting.pop_front();
      start(next);
    }
  }
}

void Alerts::command_failed(const std::string& how) {
  // Once, not at every alert: a command that fails fails the same way again.
  if (failure_logged_) return;
  // One flag serves all kinds, so a command of one kind ending with status 0 lets a failure of
  // another be logged again.
  failure_logged_ = true;
  log_event(sys_, "The alert command failed: " + how + ".");
}

// Runs on the signal watcher's thread while step may still be busy, so it keeps off the slots, the
// quiet times and failure_logged_. The quiet time therefore does not apply, and a command that
// cannot be found is passed over silently.
void Alerts::alert_at_end(const std::string& text) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (ending_) return;
    // From here on take drops new events, and a second call returns above without another alert.
    ending_ = true;
  }
  const std::time_t now = sys_.now ? sys_.now() : platform::now_seconds();
  const Alert a{AlertKind::ConsoleEnded, 0, text, now};
  if (cfg_.syslog == 1) platform::system_log(alert_priority(a.kind), one_line(text));
  if (cfg_.alert_command.empty()) return;
  // Its own slot: the supervisor ends it in time after the console is gone.
  const std::vector<std::string> words = platform::split_command_line(cfg_.alert_command);
  const char* path = std::getenv("PATH");
  const std::string program = words.empty() ? std::string() : platform::find_program(words[0], path ? path : "");
  if (program.empty()) return;
  std::vector<std::string> inherited;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) inherited.emplace_back(*e);
  platform::Supervised run;
  platform::start_supervised(program, words, alert_environment(a, sys_.config.bbs_dir, inherited), alert_line(a),
                             limit_ms, run);
}

}  // namespace tarn
