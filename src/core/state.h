// Process-wide state in one visible place: the configuration records, the
// per-node tables, the screen lock and the flags the threads share. One
// System per process (tests build their own in a temporary directory).
#pragma once

#include <array>
#include <cassert>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/events.h"
#include "core/named_settings.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace tarn::console {
struct Console;
}

namespace tarn {

inline constexpr const char* program_version = "v0.24b";
// Per-node tables: slot 0 is not a node, so nodes 1 to 43 fit.
inline constexpr int kNodeSlots = 44;
inline constexpr int kMaxNodes = kNodeSlots - 1;

// The 17 settings of tarn.cfg, in file order, and where the file was found.
struct Config {
  std::string bbs_dir;        // 1, up to 71 characters
  std::string log_file;       // 2, up to 263; a leading '-' disables the log
  std::int32_t saver_timeout = 0;   // 3, seconds
  std::int32_t node_rate = 0;       // 4, ms, at least 100
  std::int32_t screen_rate = 0;     // 5, ms, at least 100
  std::int32_t lc_entries = 0;      // 6
  std::int32_t lc_per_node = 0;     // 7
  std::int8_t language = 0;         // 8
  std::int8_t color_scheme = 0;     // 9, 0 to 3
  std::int32_t own_node = 0;        // 10, -1 disables the node person
  std::int32_t tip_interval = 0;    // 11, seconds; -1, or any negative value, disables tips
  std::int32_t tips_local = 0;      // 12
  std::int32_t restart_delay = 0;   // 13, minutes, at least 1
  std::int32_t restart_mode = 0;    // 14, 0 to 2
  std::int32_t lcb_entries = 0;     // 15, -1: no bulletin
  std::int8_t lcb_local = 0;        // 16
  std::string lcb_file;       // 17, up to 71 characters
  NamedSettings named;        // the `name = value` lines after the 17th
  std::string config_dir;     // directory of tarn.cfg with a trailing '/', or empty
};

// Whether tips are sent: -1 turns them off, and so does every other negative
// interval (it would otherwise send without a pause).
inline bool tips_enabled(const Config& c) { return c.tip_interval >= 0; }

struct BbbsConfig {
  std::int32_t node_count = 0;
  std::uint16_t extra_nodes = 0;
  std::string data_dir;
  std::string node_dir;
  std::string bulletin_dir;
  std::array<std::string, kNodeSlots> node_log_file{};  // 0: system log
  std::string stat_path;
  std::string user_path;
  std::string node_status_path;
};

// The nodes watched are 1 .. watched_nodes(bbbs): node_count, which loading
// the configuration has checked to be at most kMaxNodes.
inline int watched_nodes(const BbbsConfig& bbbs) {
  assert(bbbs.node_count >= 0 && bbbs.node_count <= kMaxNodes);
  return bbbs.node_count;
}

// The operator's last answer to the "--more--" pager; it outlives the screen
// that set it.
enum class MoreState : std::int8_t { Yes = 0, No = 1, Continuous = 2 };

enum class RunState : std::int8_t { Down = -1, NotRunning = 0, Running = 1 };

// How the monitor learns of changes: it hears them from the kernel (with a
// full scan every few seconds as a safety net), or it scans every node_rate.
enum class WatchMode : std::uint8_t { NotStarted = 0, Events = 1, Polling = 2 };

// A directory the monitor watches, and how it learns of its changes there:
// from events, or (`polled`) by a scan every node_rate, because the
// directory's file system does not report changes made elsewhere or a full
// scan found a change that no event announced.
struct WatchedDirectory {
  std::string dir;
  bool polled = false;
  std::string why;  // why it is polled
  bool operator==(const WatchedDirectory&) const = default;
};

// A file outside the monitor's own whose changes concern another worker:
// the monitor watches it too and calls `changed` (on the monitor thread,
// without the screen lock).
struct WatchedFile {
  std::string path;
  std::function<void()> changed;
};

// One node's slot: the copied node status record fields and the monitor's own.
struct NodeState {
  std::uint8_t speed_mark = 0;
  std::uint8_t activity = 0;
  std::uint32_t speed = 0;
  std::string user_name;   // at most 28 characters
  std::string nick;        // at most 10 characters
  RunState run_state = RunState::NotRunning;
  std::uint8_t restart_enabled = 0;
  std::int64_t last_running = 0;  // calendar time
  std::uint8_t logged_in = 0;
  // The call's name field (as the lookup's key: folded, upper case) and its
  // login time (hour * 256 + minute) as the record showed them at the
  // call's beginning: a record that shows others begins another call.
  // Monitor only.
  std::string call_key;
  std::uint16_t call_clock = 0;
  std::string login_name;  // at most 28 characters
  std::uint8_t user_present = 0;
};

struct StartupCommand {
  std::string start_command;  // up to 512 characters; empty or '-' first: none
  char flag = 0;              // the line's first character, the restart flag as written (0: no line)
};

// What a worker has for the operator; the console thread shows it.
struct OperatorMessage {
  bool window = true;  // a message window; false: text at the cursor, as on standard error
  std::string text;
  bool operator==(const OperatorMessage&) const = default;
};

// At most this many operator messages wait; more are dropped.
inline constexpr std::size_t kMaxOperatorMessages = 16;

// The private state of the features, each declared in its own folder and
// set by the application (app/feature_states.h).
struct LastCallersState;
struct MessagingState;
struct MonitorState;
struct ScreensState;

struct System {
  Config config;
  BbbsConfig bbbs;

  std::array<NodeState, kNodeSlots> nodes{};
  std::array<StartupCommand, kNodeSlots> start_commands{};
  std::string command_interpreter;
  // Under systemd, the command that gives each started node a unit of its
  // own outside the console's (systemd-run, with --user for the user's own
  // manager); empty: nodes start as independent processes only. Set at
  // start-up.
  std::vector<std::string> scope_runner;
  // A start command that ends within this many ms of its start has failed;
  // 0: starts are not watched. Set before the workers start.
  int start_watch_ms = 10000;
  // The boot time as the clock stands now (platform::boot_time_now),
  // injected so that tests can step the clock. Any thread.
  std::function<double()> boot_time;

  // Serialises console output, NodeState and the node message files.
  platform::ScreenLock screen_lock;
  // True: the node rows must be redrawn and the statistics re-read. Changed
  // only with screen_lock held.
  bool redraw_pending = false;

  // The console once it has been taken over; null before (and in tests that
  // need none). Used only with screen_lock held.
  console::Console* console = nullptr;

  // Messages of workers for the operator, oldest first, shown by the console
  // thread in its turn: a worker never opens a window or waits for a key.
  // Changed only with screen_lock held.
  std::deque<OperatorMessage> operator_messages;

  // The pager's last answer. Main thread only.
  MoreState more_state = MoreState::Yes;

  // Injected so tests can drive time, observe wake-ups and count the pauses
  // of retries instead of waiting them out.
  std::function<std::time_t()> now;
  // The same wall clock in milliseconds since the epoch, for what counts
  // finer than seconds (the tick loop's periods).
  std::function<std::int64_t()> now_ms;
  std::function<void()> wake;
  platform::SleepFn sleep;

  // The user file as its reader (formats/user_file) last mapped it, kept
  // between looks so that a look only reads memory; let go when the file
  // is replaced. Used only through that reader; any thread (it takes turns
  // itself).
  platform::KeptMapping user_file_view;
  // Set by the first log_event that found a link at log_file and reported
  // it, so the report comes once. Any thread.
  std::atomic<bool> log_link_reported{false};

  // Files that could not be opened in a round of work (path and access):
  // the monitor's current scan, or a batch of the last-callers bookkeeping
  // on its own thread. Within a round the following nodes or calls take the
  // same failure at once instead of waiting out the retries again, so a
  // round waits at most once per file. One slot per thread doing a round;
  // a slot's files are used only by the thread in its owner.
  struct FileRound {
    std::atomic<std::thread::id> owner{};
    std::vector<std::pair<std::string, platform::Access>> failed_opens;
  };
  std::array<FileRound, 2> file_rounds;

  // Stop request for the workers; they sleep through wait_for_stop.
  std::atomic<bool> stopping{false};
  std::mutex stop_mu;
  std::condition_variable stop_cv;
  // Ends the monitor's wait for changes at a stop request (and for
  // wake_monitor). Set and called only with stop_mu held.
  std::function<void()> stop_poke;
  // Counts the changes heard of the own node's message file; the node person
  // waits for it to move. Changed only with stop_mu held.
  std::uint64_t message_file_changes = 0;

  // The monitor's way of learning of changes; set by the monitor thread.
  std::atomic<WatchMode> watch_mode{WatchMode::NotStarted};
  // Why the monitor polls; empty while it hears changes. Changed only with
  // screen_lock held.
  std::string polling_reason;
  // The directories the monitor watches and the way of each, as the monitor
  // last said. Changed only with screen_lock held.
  std::vector<WatchedDirectory> watched_directories;
  // The file-system type of a directory (statfs's f_type), injected so that
  // tests can put a directory on a network file system. Set before the
  // monitor starts.
  std::function<std::int64_t(const std::string&)> file_system_type;
  // The most directories the monitor may watch (-1: the kernel's limit
  // alone). Set before the monitor starts.
  int watch_limit = -1;
  // While the monitor hears changes, a full scan every this many ms still
  // finds what no event brought. Set before the monitor starts.
  int full_scan_ms = 5000;
  // Further files the monitor watches (the own node's message file). Set
  // before the monitor starts.
  std::vector<WatchedFile> watched_files;
  // The statistics file changed since the status line last read it. Changed
  // only with screen_lock held.
  bool stats_changed = false;

  // Where report_event hands what happens (the alerts, the status files,
  // the metrics); empty: nobody listens. Set before the workers start and
  // left alone while they run; it must neither block nor take screen_lock.
  std::function<void(const Event&)> event_sink;

  // Each feature's own state (lastcallers/lastcallers_state.h,
  // messaging/messaging_state.h, monitor/monitor_state.h,
  // screens/screens_state.h): set by the application for as long as it
  // owns them; null until then.
  LastCallersState* lastcallers = nullptr;
  MessagingState* messaging = nullptr;
  MonitorState* monitor = nullptr;
  ScreensState* screens = nullptr;

  System();
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;
};

// Sleeps up to ms milliseconds or until a stop is requested; true when
// stopping.
bool wait_for_stop(System& sys, int ms);
void request_stop(System& sys);
// Sleeps up to ms milliseconds, until a stop is requested or until
// message_file_changes differs from `seen` (which it then takes); true when
// stopping.
bool wait_for_stop_or_message(System& sys, int ms, std::uint64_t& seen);
// How the monitor learns of changes, as the settings screen and --check say
// it: "events (inotify, pidfd), full scan every 5 s", "polling every N ms"
// with the reason, or "not started". Screen lock held once the monitor runs.
std::string watch_mode_text(const System& sys);

// Ends the monitor's current wait, so that it looks at the node table
// afresh (after a start, say). Any thread; stop_mu must not be held.
void wake_monitor(System& sys);

// How the monitor learns of changes in one directory, for the settings
// screen and --check: "DIR: events", or "DIR: polled every N ms: WHY".
std::string watched_directory_text(const System& sys, const WatchedDirectory& d);

// The own node's message file changed: wakes the node person.
void note_message_file_change(System& sys);

// The monitor's scan on the calling thread begins or ends (screen_lock
// held): the record of failed opens starts empty.
void begin_scan(System& sys);
void end_scan(System& sys);
// The same for a round of work outside a scan on the calling thread (no
// lock needed: only that thread uses its slot).
void begin_file_round(System& sys);
void end_file_round(System& sys);

// open_retry with the process's sleep hook. Inside a scan, a file that
// already failed in it fails again at once.
bool open_retry(System& sys, platform::File& f, const std::string& path, platform::Access access,
                platform::Share share, platform::Mode mode,
                platform::RetryPolicy policy = platform::kBusyFileRetry);

// A message meant for standard error: while the console is on screen it is
// written into the screen model at the cursor; before that it goes to
// standard error. From a worker it is queued for the console thread.
// Called with screen_lock held once the console is on.
void write_stderr(System& sys, std::string_view text);

// Shows `text` in a message window until a key is pressed: at once on the
// console thread; from any other thread it is queued (see
// operator_messages) and the main loop is woken. A message equal to one
// already waiting is not queued again. Called with screen_lock held.
void notify_operator(System& sys, std::string_view text);

// The console thread, with screen_lock held: shows the queued messages,
// oldest first, each window until its key. With `windows_only` the text
// messages stay queued.
void show_operator_messages(System& sys, bool windows_only = false);

}  // namespace tarn
