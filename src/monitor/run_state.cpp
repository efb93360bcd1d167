#include "monitor/run_state.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "formats/activity_log.h"
#include "monitor/monitor_state.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/time.h"
#include "platform/trust.h"
#include "platform/service_manager.h"

namespace tarn {
namespace {

using platform::Access;
using platform::File;
using platform::Mode;
using platform::Share;

// Bytes of the run marker that are read.
constexpr std::size_t kMarkerBytes = 11;

constexpr const char* kNoCommand = "No command string for this node! Check tarnext.cfg";

// The end of a node's output shown to the operator with a failed start.
constexpr std::size_t kOutputTailBytes = 80;
// How much of the output file's end is read for it.
constexpr std::int64_t kOutputReadBytes = 4096;

void close_end_report(NodeStart& start) {
  if (start.end_report >= 0) ::close(start.end_report);
  start.end_report = -1;
}

// The end of node n's output file, for the operator's window.
std::string read_output_tail(System& sys, int node) {
  File f;
  if (!f.open(node_output_path(sys, node), Access::Read, Share::DenyNone, Mode::Binary)) return {};
  const std::int64_t size = f.size();
  if (size > kOutputReadBytes) f.seek(size - kOutputReadBytes);
  std::string bytes = f.read_rest();
  f.close();
  return output_tail(bytes, kOutputTailBytes);
}

}  // namespace

void parse_start_commands(System& sys, const std::string& text) {
  for (auto& c : sys.start_commands) c = StartupCommand{};
  for (auto& n : sys.nodes) n.restart_enabled = 0;

  std::size_t pos = 0;
  bool at_end = false;  // a read has met the end of the text
  auto next = [&]() -> int {
    if (pos < text.size()) return static_cast<unsigned char>(text[pos++]);
    at_end = true;
    return -1;
  };

  int node = 1;
  while (!at_end) {
    int c = next();
    if (c == '#') {
      while (c != -1 && c != '\n') c = next();
      continue;
    }
    auto& slot = sys.nodes[static_cast<std::size_t>(node)];
    if (!at_end) {
      slot.restart_enabled = c == '+' ? 1 : 0;
      sys.start_commands[static_cast<std::size_t>(node)].flag = static_cast<char>(c);
      c = next();
    }
    std::string command;
    // The command ends at a NUL as well (every use reads it up to one); the
    // rest of its line is read and dropped.
    bool ended = false;
    while (c != -1 && c != '\n') {
      if (c == '\0') ended = true;
      if (!ended && command.size() < kStartCommandWidth) command += static_cast<char>(c);
      c = next();
    }
    if (command.empty()) command.push_back('-');
    sys.start_commands[static_cast<std::size_t>(node)].start_command = std::move(command);
    if (node >= watched_nodes(sys.bbbs)) break;
    ++node;
  }
}

bool load_start_commands(System& sys, std::string& error_message) {
  const char* interpreter = std::getenv("COMSPEC");
  sys.command_interpreter = interpreter != nullptr && interpreter[0] != '\0' ? interpreter : "/bin/sh";
  std::string text;
  std::string found;
  std::string opened;
  platform::FileOwnership owner;
  if (!platform::read_config_text("tarnext.cfg", text, found, &opened, &owner)) {
    error_message =
        "\nERROR: tarnext.cfg not found! It must either be in the current directory or in a "
        "directory pointed by the PATH environment variable.\n\n";
    return false;
  }
  // Its commands run as the console's user: one that others could have
  // written or put in its place is not obeyed.
  if (const std::string why =
          platform::config_file_distrust(opened, owner, platform::trusted_owners(sys.config.bbs_dir));
      !why.empty()) {
    error_message = platform::distrust_message(opened, why);
    return false;
  }
  parse_start_commands(sys, text);
  // Under systemd a node started from the console's service would stay in
  // its control group: a restart or stop of the service would reach it.
  sys.scope_runner.clear();
  if (!platform::own_system_service().empty()) {
    sys.scope_runner = choose_scope_runner(platform::find_program("systemd-run"));
  }
  return true;
}

namespace {

// The unit's name carries `stamp_ms`, the wall clock in milliseconds, so
// that each start of a node has a scope of its own.
std::vector<std::string> scope_words(const std::vector<std::string>& runner, int node, const std::string& description,
                                     std::int64_t stamp_ms) {
  const long long stamp = stamp_ms;
  std::vector<std::string> words = runner;
  for (std::string w : {std::string("--scope"), platform::format("--unit=tarn-node-%d-%lld.scope", node, stamp),
                        std::string("--collect"), std::string("--quiet"), std::string("--no-ask-password"),
                        "--description=" + description, std::string("--")}) {
    words.push_back(std::move(w));
  }
  return words;
}

}  // namespace

std::vector<std::string> choose_scope_runner(const std::string& systemd_run) {
  if (systemd_run.empty()) return {};
  constexpr int kTrialMs = 5000;
  std::string output;
  // Node 0 names the trial: the polkit rule's pattern covers it.
  std::vector<std::string> trial =
      scope_words({systemd_run}, 0, "Tarn/2 scope trial", platform::now_milliseconds());
  trial.push_back("/bin/true");
  if (platform::run_and_wait(systemd_run, trial, kTrialMs, output) == 0) return {systemd_run};
  // The user's own manager is found through its runtime directory, which a
  // service's environment does not name.
  const std::string runtime = "/run/user/" + std::to_string(::getuid());
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr && ::access(runtime.c_str(), X_OK) == 0) {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 0);
  }
  trial = scope_words({systemd_run, "--user"}, 0, "Tarn/2 scope trial", platform::now_milliseconds());
  trial.push_back("/bin/true");
  if (platform::run_and_wait(systemd_run, trial, kTrialMs, output) == 0) return {systemd_run, "--user"};
  return {};
}

std::string run_marker_path(const System& sys, int node) {
  return sys.bbbs.node_dir + "bbbsrun." + std::to_string(node);
}

bool read_run_marker(System& sys, int node, std::int64_t& pid) {
  double changed = 0;
  return read_run_marker(sys, node, pid, changed);
}

bool read_run_marker(System& sys, int node, std::int64_t& pid, double& changed) {
  assert(sys.screen_lock.held_by_me());
  File f;
  if (!f.open(run_marker_path(sys, node), Access::Read, Share::DenyNone, Mode::Binary)) return false;
  char text[kMarkerBytes];
  const std::size_t got = f.read(text, kMarkerBytes);
  // Unknown, it cannot make a process look newer than the marker.
  if (!f.modified_time(changed)) changed = 1e18;
  f.close();
  pid = platform::parse_decimal(std::string_view(text, got));
  if (node >= 0 && node < kNodeSlots) monitor_state(sys).node_starts[static_cast<std::size_t>(node)].look_until = 0;
  return true;
}

bool started_after_marker(System& sys, std::int64_t pid, double changed) {
  assert(sys.screen_lock.held_by_me());
  double since_boot = 0;
  if (!platform::process_start_since_boot(static_cast<long>(pid), since_boot)) return false;
  const double boot = sys.boot_time();
  double& earliest = monitor_state(sys).earliest_boot_time;
  if (earliest == 0 || boot < earliest) earliest = boot;
  return earliest + since_boot > changed + kMarkerSlackSeconds;
}

RunState probe_run_state(System& sys, int node) {
  std::int64_t pid = 0;
  double changed = 0;
  if (!read_run_marker(sys, node, pid, changed)) return RunState::NotRunning;
  // Zero and negative numbers name no process; a signal probe of them would
  // ask about process groups instead, so they are never passed on.
  if (pid <= 0) return RunState::Down;
  if (!platform::process_exists(static_cast<long>(pid))) return RunState::Down;
  return started_after_marker(sys, pid, changed) ? RunState::Down : RunState::Running;
}

std::string node_output_path(const System& sys, int node) {
  return sys.config.config_dir + "tarnout." + std::to_string(node);
}

std::string output_tail(std::string_view output, std::size_t max) {
  std::string tail;
  std::size_t end = output.size();
  while (end > 0 && tail.size() < max) {
    std::size_t begin = output.rfind('\n', end - 1);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    std::string line;
    for (std::size_t i = begin; i < end; ++i) {
      const unsigned char c = static_cast<unsigned char>(output[i]);
      line += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
    }
    end = begin == 0 ? 0 : begin - 1;
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    tail = tail.empty() ? line : line + " | " + tail;
  }
  // The end of the output matters most: a longer tail loses its beginning.
  if (tail.size() > max) tail.erase(0, tail.size() - max);
  return tail;
}

void node_start_failed(System& sys, const FailedStart& failed) {
  assert(sys.screen_lock.held_by_me());
  log_event(sys, failed.line);
  notify_operator(sys, failed.output.empty() ? failed.line : failed.line + ": " + failed.output);
  report_start_failed(sys, failed.node, failed.line);
}

void hear_start_ends(System& sys) {
  assert(sys.screen_lock.held_by_me());
  for (int n = 1; n <= kMaxNodes; ++n) {
    NodeStart& start = monitor_state(sys).node_starts[static_cast<std::size_t>(n)];
    if (start.end_report < 0) continue;
    int status = 0;
    std::int64_t elapsed_ms = 0;
    const platform::StartEnd end = platform::read_start_end(start.end_report, status, elapsed_ms);
    if (end == platform::StartEnd::Pending) continue;
    close_end_report(start);
    if (end == platform::StartEnd::RanOn) continue;
    // A status as the shell gives it: a signal's number above 128.
    const int code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    FailedStart failed;
    failed.node = n;
    failed.line = platform::format("Node %d's start command ended after %.1f s with status %d", n,
                                   static_cast<double>(elapsed_ms) / 1000.0, code);
    failed.output = read_output_tail(sys, n);
    node_start_failed(sys, failed);
  }
}

bool looking_after_start(const System& sys, int node) {
  if (node < 1 || node > kMaxNodes) return false;
  const NodeStart& start = monitor_state(sys).node_starts[static_cast<std::size_t>(node)];
  return start.end_report >= 0 || (start.look_until != 0 && sys.now() <= start.look_until);
}

namespace {

// Runs node n's command through the interpreter (under systemd through the
// scope runner, which gives it a scope of its own and then runs the
// interpreter in place: the same process, so its output, its end and its
// status are still the start's). Its output goes to the node's output file.
// The errno of what failed, or 0 with the report's descriptor in
// *end_report; `ran` names what could not be run.
int run_command(System& sys, int node, std::vector<std::string> words, std::string& ran, int* end_report) {
  ran = sys.command_interpreter;
  std::string program = sys.command_interpreter;
  if (!sys.scope_runner.empty()) {
    // The interpreter is asked here, so that a missing one is still told as
    // a start that could not run; systemd-run gives it its own path as its
    // program name.
    if (::access(sys.command_interpreter.c_str(), X_OK) != 0) return errno;
    std::vector<std::string> wrapped =
        scope_words(sys.scope_runner, node, platform::format("Tarn/2 node %d", node), sys.now_ms());
    wrapped.push_back(sys.command_interpreter);
    wrapped.insert(wrapped.end(), words.begin() + 1, words.end());
    words = std::move(wrapped);
    program = sys.scope_runner.front();
    ran = program;
  }
  int output = -1;
  const std::string output_path = node_output_path(sys, node);
  if (const int err = platform::open_output_file(output_path, output); err != 0) {
    ran = output_path;
    return err;
  }
  platform::StartOptions options;
  options.output_fd = output;
  options.watch_ms = sys.start_watch_ms;
  const int err = platform::spawn_detached(program, words, options, end_report);
  ::close(output);
  return err;
}

}  // namespace

bool start_node(System& sys, int node) {
  assert(sys.screen_lock.held_by_me());
  // A number without a slot is answered like a node without a command.
  if (node < 0 || node > kMaxNodes) {
    notify_operator(sys, kNoCommand);
    return false;
  }
  if (probe_run_state(sys, node) == RunState::Running) {
    notify_operator(sys, "This node is already running!");
    return false;
  }
  const std::string& command = sys.start_commands[static_cast<std::size_t>(node)].start_command;
  if (command.empty() || command[0] == '-') {
    notify_operator(sys, kNoCommand);
    return false;
  }
  std::vector<std::string> words = platform::split_command_line(command);
  NodeStart& start = monitor_state(sys).node_starts[static_cast<std::size_t>(node)];
  // The report of an earlier start is no longer of interest.
  close_end_report(start);
  // A command of blanks alone has no program-name word to start with.
  std::string failure = "its command has no words";
  if (!words.empty()) {
    std::string ran;
    const int err = run_command(sys, node, std::move(words), ran, &start.end_report);
    failure = err == 0 ? "" : ran + ": " + platform::error_text(err);
  }
  // A start counts as running for the restart delay, so that a restart that
  // was due does not start the node a second time before it comes up (nor
  // retry a start that failed at every scan).
  const std::time_t now = sys.now();
  sys.nodes[static_cast<std::size_t>(node)].last_running = now;
  if (failure.empty()) {
    log_event(sys, platform::format("Node %d started.", node));
    report_event(sys, EventKind::NodeStarted, node, platform::format("Node %d started.", node));
    // The absence of a marker is never heard: the monitor looks again until
    // the marker appears or the restart rule's next step comes.
    start.look_until = now + std::time_t{sys.config.restart_delay} * 60;
    if (start.look_until <= now) start.look_until = now + 60;
    sys.redraw_pending = true;
    wake_monitor(sys);
    return true;
  }
  // A start that did not run is told as a failure, never as a start.
  FailedStart failed;
  failed.node = node;
  failed.line = platform::format("Node %d could not be started: %s.", node, failure.c_str());
  node_start_failed(sys, failed);
  return false;
}

}  // namespace tarn
