// Alerts for a sysop who is not looking: the alert command of tarn.cfg run
// at the events that need them, and every alert and node event in the
// system log when syslog is on.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/state.h"
#include "platform/supervised.h"

namespace tarn {

// The alerts a command is run for; an alert of one kind for one node comes
// at most once per alert_quiet minutes.
enum class AlertKind : std::uint8_t {
  NodeDown,      // "node_down": found down and left so
  Restarts,      // "restarts": restarted more than alert_restarts times within an hour
  StartFailed,   // "start_failed"
  LowSpace,      // "low_space"
  WriteFailed,   // "write_failed"
  ConsoleStarted,  // "console_started"
  ConsoleEnded,    // "console_ended": by a signal
  kCount
};

const char* alert_name(AlertKind kind);

// An alert about to be run: what the command receives.
struct Alert {
  AlertKind kind = AlertKind::NodeDown;
  int node = 0;
  std::string text;  // code page 850
  std::time_t time = 0;
};

// The environment an alert's command gets: the console's own with
// TARN_EVENT, TARN_NODE (empty for no node), TARN_TEXT (UTF-8, control bytes
// as blanks), TARN_TIME (local, ISO 8601) and TARN_BBS set; and its line on
// standard input.
std::vector<std::string> alert_environment(const Alert& a, const std::string& bbs_dir,
                                           const std::vector<std::string>& inherited);
std::string alert_line(const Alert& a);

// The priority a node event or alert has in the system log (<syslog.h>).
int event_priority(EventKind kind);
int alert_priority(AlertKind kind);

class Alerts {
 public:
  explicit Alerts(System& sys);
  Alerts(const Alerts&) = delete;
  Alerts& operator=(const Alerts&) = delete;

  // Whether the settings ask for anything: an alert command or syslog.
  bool wanted() const;
  // The event sink's part: queues what matters here; never blocks for long,
  // never takes the screen lock. Any thread.
  void take(const Event& e);
  // The alerts thread: handles what was queued, runs and ends the commands,
  // until a stop is requested.
  void run();
  // Handles what is queued and the commands that ended, on the calling
  // thread (run's one step; tests drive it).
  void step();
  // At an end by a signal: the console_ended alert is started at once from
  // the calling thread, whatever runs; its supervisor outlives the console.
  void alert_at_end(const std::string& text);
  // Commands running now.
  int running() const;

  // How long a command may run before it is ended; tests shorten it.
  int limit_ms = 30000;
  // The free megabytes of the file system holding `path` (-1: unknown);
  // tests put their own in.
  std::function<long long(const std::string& path)> free_mb;

 private:
  void handle(const Event& e);
  // `in_log`: the event that raises it went to the system log already.
  void raise(AlertKind kind, int node, std::string text, std::time_t time, bool in_log = false);
  void start(const Alert& a);
  void reap();
  void command_failed(const std::string& how);

  System& sys_;
  NamedSettings cfg_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> queue_;  // under mu_
  bool ending_ = false;      // under mu_: the end has taken over

  // The rest belongs to the thread that steps.
  struct Slot {
    platform::Supervised run;
    std::deque<Alert> waiting;  // alerts of this kind raised while one runs, oldest first
  };
  std::array<Slot, static_cast<std::size_t>(AlertKind::kCount)> slots_{};
  // When an alert of a kind was last run for a node (0: never).
  std::array<std::array<std::time_t, kNodeSlots>, static_cast<std::size_t>(AlertKind::kCount)> last_{};
  std::array<std::deque<std::time_t>, kNodeSlots> restarts_{};
  std::array<std::time_t, kNodeSlots> last_restart_{};
  bool failure_logged_ = false;
};

}  // namespace tarn
