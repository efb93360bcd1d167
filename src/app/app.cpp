#include "app/app.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/check.h"
#include "app/console_lock.h"
#include "app/exit_status.h"
#include "app/feature_states.h"
#include "app/help.h"
#include "app/list.h"
#include "app/tick_loop.h"
#include "alerts/alerts.h"
#include "outputs/outputs.h"
#include "screens/overview.h"
#include "console/colors.h"
#include "console/console.h"
#include "core/config.h"
#include "core/main_state.h"
#include "messaging/node_messages.h"
#include "messaging/node_person.h"
#include "messaging/presence.h"
#include "messaging/tips.h"
#include "formats/activity_log.h"
#include "formats/last_caller.h"
#include "lastcallers/bulletin.h"
#include "monitor/node_monitor.h"
#include "monitor/run_state.h"
#include "platform/format.h"
#include "platform/file.h"
#include "platform/instance_lock.h"
#include "platform/signals.h"
#include "platform/thread.h"

namespace tarn {
namespace {

constexpr std::size_t kWorkerStack = 65536;
// How long an exit waits for a worker to finish its current step.
constexpr int kWorkerJoinMs = 3000;
// The interrupt exit waits less: together with the wait for the screen lock
// it must end the process within a second.
constexpr int kInterruptJoinMs = 500;
constexpr int kInterruptLockWaits = 30;  // 10 ms apart

// What the interrupt exit needs; set during start-up.
System* g_system = nullptr;
Workers* g_workers = nullptr;
std::atomic<console::Terminal*> g_terminal{nullptr};
// The alerts, for the alert at an end by a signal; set during start-up.
std::atomic<Alerts*> g_alerts{nullptr};

// Asks the workers to stop and waits for them, all within one time limit,
// so that workers held up do not add their waits together; false when one
// did not end in time (it is then left to the end of the process).
bool stop_workers(System& sys, Workers& w, int timeout_ms = kWorkerJoinMs) {
  request_stop(sys);
  using clock = std::chrono::steady_clock;
  const clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  bool all = true;
  for (platform::Thread* t : {&w.monitor, &w.tips, &w.person, &w.alerts, &w.outputs}) {
    if (!t->started()) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (!t->join(static_cast<int>(std::max<long long>(left, 0)))) all = false;
  }
  return all;
}

void start_worker(platform::Thread& t, std::function<void()> body) {
  if (!t.start(kWorkerStack, std::move(body))) {
    std::fputs("ERROR: Unable to start the thread!", stdout);
    std::fflush(stdout);
  }
}

// On the signal watcher's thread. No quit line is logged. The interrupt
// ends with status 0; any other ending signal, once the exit's work is done,
// takes its default action.
void on_ending(int sig) {
  System* sys = g_system;
  if (sys != nullptr && g_workers != nullptr) interrupt_exit(*sys, *g_workers, g_terminal.load());
  if (Alerts* alerts = g_alerts.load(); alerts != nullptr) {
    alerts->alert_at_end(platform::format("Tarn/2 ended by signal %d (%s).", sig, sigabbrev_np(sig) ? sigabbrev_np(sig) : "?"));
  }
  if (platform::is_interrupt(sig)) _exit(0);
  platform::end_by_signal(sig);
}

// The terminal's modes before the start-up key wait, and the wait's own,
// for a signal that ends or stops the process during it.
termios g_plain_modes{};
termios g_wait_modes{};

// Signal steps of the key wait (async-signal-safe).
void give_plain_modes_back() { tcsetattr(STDIN_FILENO, TCSANOW, &g_plain_modes); }
void take_wait_modes_again() { tcsetattr(STDIN_FILENO, TCSANOW, &g_wait_modes); }

// One key press before the console is taken over; at once when standard
// input is not a terminal.
void wait_key_plain() {
  if (!isatty(STDIN_FILENO)) return;
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
  g_plain_modes = saved;
  termios raw = saved;
  // Ctrl-C is a key like any other here; the bytes of a cursor key arrive
  // together and are all read, so nothing is left for the shell.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_wait_modes = raw;
  // A signal that ends the process puts the modes back first; a stop gives
  // them back until the wait goes on.
  platform::set_terminal_steps(give_plain_modes_back, take_wait_modes_again);
  platform::guard_terminal_signals();
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  char buf[32];
  ssize_t got;
  do {
    got = read(STDIN_FILENO, buf, sizeof buf);
  } while (got < 0 && errno == EINTR);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 1;  // what follows within 100 ms belongs to the same key
  g_wait_modes = raw;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  while (got > 0) got = read(STDIN_FILENO, buf, sizeof buf);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  platform::set_terminal_steps(nullptr, nullptr);
}

}  // namespace

// A worker held up (the monitor waiting for the screen lock that a key wait
// holds, or its own message window) is left to the end of the process after
// the join's time. Holding the screen lock afterwards keeps the main thread
// off the terminal; when the lock does not come (a key wait holds it), the
// terminal is released without the screen code.
bool interrupt_exit(System& sys, Workers& workers, console::Terminal* terminal) {
  unregister_own_node(sys);
  stop_workers(sys, workers, kInterruptJoinMs);
  const bool locked = platform::try_lock_waiting(sys.screen_lock, kInterruptLockWaits);
  std::fflush(nullptr);
  if (terminal != nullptr) {
    if (locked) {
      terminal->restore(false);
    } else {
      terminal->release();
    }
  }
  std::fflush(nullptr);
  return locked;
}

void rewrite_bulletin_at_start(System& sys) {
  assert(sys.screen_lock.held_by_me());
  if (sys.config.lcb_entries == -1 || !platform::file_exists(lc_path(sys.config))) return;
  write_lc_bulletin(sys);
}

namespace {

// The terminal and the console drawn on it, with one owner: the console
// refers to its terminal, so the two are made and dropped together.
struct TerminalConsole {
  explicit TerminalConsole(std::unique_ptr<console::Terminal> t) : terminal(std::move(t)), console(*terminal) {}
  std::unique_ptr<console::Terminal> terminal;
  console::Console console;
};

// Start-up, the tick loop and the Esc exit.
int run_console() {
  static System sys;  // 1. the screen lock lives in here
  static FeatureStates features(sys);  // each feature's own state, outliving the workers
  static Workers workers;

  // 2. configuration; a missing file ends the start.
  ConfigError err = load_config(sys.config, sys.bbbs, sys.sleep);
  if (err.failed) {
    std::FILE* out = err.to_stderr ? stderr : stdout;
    std::fputs(err.message.c_str(), out);
    std::fflush(out);
    if (err.key_wait) wait_key_plain();
    return kExitFailed;
  }
  // 3. node start commands.
  std::string start_error;
  if (!load_start_commands(sys, start_error)) {
    std::fputs(start_error.c_str(), stdout);
    return kExitFailed;
  }
  // One console per BBS: the lock goes with the process, however it ends.
  platform::InstanceLock instance;
  if (const std::string refused = take_console_lock(sys.bbbs, instance); !refused.empty()) {
    std::fputs(refused.c_str(), stderr);
    return kExitFailed;
  }
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fputs("tarn: the console needs a terminal on standard input and output\n", stderr);
    return kExitFailed;
  }
  const std::string refusal = console::terminal_refusal();
  if (!refusal.empty()) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return kExitFailed;
  }

  // What happens goes to the alerts and the status files, each with a
  // thread of its own when the settings ask for it.
  static Alerts alerts(sys);
  static Outputs outputs(sys, [](int code) {
    const char* name = activity_name(code);
    std::string s = name != nullptr ? name : "";
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  });
  const bool alerts_on = alerts.wanted();
  const bool outputs_on = outputs.wanted();
  if (alerts_on || outputs_on) {
    sys.event_sink = [alerts_on, outputs_on](const Event& e) {
      if (alerts_on) alerts.take(e);
      if (outputs_on) outputs.take(e);
    };
  }
  if (alerts_on) g_alerts = &alerts;

  // 4. signals.
  g_system = &sys;
  g_workers = &workers;
  platform::install_signal_handlers(on_ending);

  // 5. the log.
  log_event(sys, "------------------------------------------------------------");
  log_event(sys, "Tarn/2 started.");
  report_event(sys, EventKind::ConsoleStarted, 0, "Tarn/2 started on " + sys.config.bbs_dir + ".");
  // 6. the node person's presence on its node, cleared by a fatal signal too.
  register_own_node(sys);
  arm_emergency_unregister(sys);
  platform::set_ending_step(emergency_unregister);

  // 7-10. workers. The screen lock is taken first and kept until the console
  // is on, so that no worker can want a message window before there is one.
  // The monitor hears the own node's message file for the node person.
  if (sys.config.own_node != -1) {
    sys.watched_files.push_back({node_message_path(sys, sys.config.own_node), [] { note_message_file_change(sys); }});
  }
  std::unique_lock<platform::ScreenLock> hold(sys.screen_lock);
  rewrite_bulletin_at_start(sys);
  start_worker(workers.monitor, [] { monitor_thread(sys); });
  if (tips_enabled(sys.config)) start_worker(workers.tips, [] { tip_thread(sys); });
  if (sys.config.own_node != -1) start_worker(workers.person, [] { node_person_thread(sys); });
  if (alerts_on) start_worker(workers.alerts, [] { alerts.run(); });
  if (outputs_on) start_worker(workers.outputs, [] { outputs.run(); });

  // 11. the console.
  std::unique_ptr<console::Terminal> terminal = console::make_curses_terminal();
  if (!terminal) {
    hold.unlock();
    unregister_own_node(sys);
    stop_workers(sys, workers);
    std::fputs("tarn: cannot drive this terminal\n", stderr);
    return kExitFailed;
  }
  TerminalConsole tc(std::move(terminal));
  console::Console& con = tc.console;
  MainState ms;

  // 12. from here on the console belongs to whoever holds the screen lock;
  // only this thread shows windows and waits for keys.
  sys.console = &con;
  con.lock = &sys.screen_lock;
  con.waits_release = std::this_thread::get_id();
  g_terminal = tc.terminal.get();
  con.screen.clear();
  ms.saved_shape = con.screen.cursor_shape();
  console::CursorShape hidden = ms.saved_shape;
  hidden.hidden = true;
  con.screen.set_cursor_shape(hidden);
  con.screen.move(0, 0);
  sys.redraw_pending = true;

  // 13. the tick loop, until Esc.
  run_main_loop(sys, ms);

  // The Esc exit.
  con.screen.set_cursor_shape(ms.saved_shape);
  con.screen.set_attr(element_color(Element::PlainText));
  con.screen.clear();
  con.screen.move(0, 0);
  con.refresh();
  g_terminal = nullptr;
  tc.terminal->restore(true);
  sys.console = nullptr;
  hold.unlock();
  unregister_own_node(sys);
  bool stopped = stop_workers(sys, workers);
  std::fflush(nullptr);
  log_event(sys, "Tarn/2 quit.");
  // A worker that is still busy must not hold up the end of the process.
  if (!stopped) _exit(0);
  return kExitOk;
}

}  // namespace

int tarn_main(int argc, char** argv) {
  enum class Run { Console, Help, Version, Check, List };
  Run run = Run::Console;
  bool json = false;
  std::vector<std::string> dirs;  // -C, in order: each is entered from the one before
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    Run asked = Run::Console;
    if (a == "-C") {
      if (i + 1 == argc) {
        std::fputs("tarn: -C needs a directory (tarn -C DIR)\n", stderr);
        return kExitUsage;
      }
      dirs.emplace_back(argv[++i]);
      continue;
    }
    if (a == "--help" || a == "-h") {
      asked = Run::Help;
    } else if (a == "--version") {
      asked = Run::Version;
    } else if (a == "--check") {
      asked = Run::Check;
    } else if (a == "--list") {
      asked = Run::List;
    } else if (a == "--json") {
      json = true;
      continue;
    } else {
      std::fprintf(stderr, "tarn: unknown option %s (tarn --help lists the options)\n", argv[i]);
      return kExitUsage;
    }
    if (run != Run::Console && run != asked) {
      std::fputs("tarn: one of --check, --list, --help and --version at a time\n", stderr);
      return kExitUsage;
    }
    run = asked;
  }
  if (json && run != Run::List) {
    std::fputs("tarn: --json goes with --list\n", stderr);
    return kExitUsage;
  }
  // As cd DIR would: tarn.cfg and tarnext.cfg are looked for there first,
  // relative paths in them and the started nodes begin there.
  for (const std::string& dir : dirs) {
    if (::chdir(dir.c_str()) != 0) {
      std::fprintf(stderr, "tarn: -C %s: %s\n", dir.c_str(), std::strerror(errno));
      return kExitFailed;
    }
  }
  switch (run) {
    case Run::Help: print_help(stdout); return kExitOk;
    case Run::Version: std::printf("Tarn/2 %s\n", program_version); return kExitOk;
    case Run::Check: return run_check(stdout);
    case Run::List: return run_list(stdout, json);
    case Run::Console: break;
  }
  return run_console();
}

}  // namespace tarn
