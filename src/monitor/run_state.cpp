#include "monitor/run_state.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "console/prompts.h"
#include "formats/activity_log.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/process.h"

namespace tarn {
namespace {

using platform::Access;
using platform::File;
using platform::Mode;
using platform::Share;

// Bytes of the run marker that are read.
constexpr std::size_t kMarkerBytes = 11;

constexpr const char* kNoCommand = "No command string for this node! Check tarnext.cfg";

}  // namespace

void parse_start_commands(System& sys, const std::string& text) {
  for (auto& c : sys.start_commands) c.start_command.clear();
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
  if (!platform::read_config_text("tarnext.cfg", text, found)) {
    error_message =
        "\nERROR: tarnext.cfg not found! It must either be in the current directory or in a "
        "directory pointed by the PATH environment variable.\n\n";
    return false;
  }
  parse_start_commands(sys, text);
  return true;
}

std::string run_marker_path(const System& sys, int node) {
  return sys.bbbs.node_dir + "bbbsrun." + std::to_string(node);
}

bool read_run_marker(System& sys, int node, std::int64_t& pid) {
  assert(sys.screen_lock.held_by_me());
  File f;
  if (!f.open(run_marker_path(sys, node), Access::Read, Share::DenyNone, Mode::Binary)) return false;
  char text[kMarkerBytes];
  const std::size_t got = f.read(text, kMarkerBytes);
  f.close();
  pid = platform::parse_decimal(std::string_view(text, got));
  return true;
}

RunState probe_run_state(System& sys, int node) {
  std::int64_t pid = 0;
  if (!read_run_marker(sys, node, pid)) return RunState::NotRunning;
  // Zero and negative numbers name no process; a signal probe of them would
  // ask about process groups instead, so they are never passed on.
  if (pid <= 0) return RunState::Down;
  return platform::process_exists(static_cast<long>(pid)) ? RunState::Running : RunState::Down;
}

void start_node(System& sys, int node) {
  assert(sys.screen_lock.held_by_me());
  if (node == -1) {
    if (sys.console == nullptr) return;
    bool escaped = false;
    node = console::prompt_number(*sys.console, " Execute command string for node...? ", &escaped);
    if (escaped) return;
  }
  // A number without a slot is answered like a node without a command.
  if (node < 0 || node > kMaxNodes) {
    notify_operator(sys, kNoCommand);
    return;
  }
  if (probe_run_state(sys, node) == RunState::Running) {
    notify_operator(sys, "This node is already running!");
    return;
  }
  const std::string& command = sys.start_commands[static_cast<std::size_t>(node)].start_command;
  if (command.empty() || command[0] == '-') {
    notify_operator(sys, kNoCommand);
    return;
  }
  std::vector<std::string> words = platform::split_command_line(command);
  // A command of blanks alone has no program-name word to start with.
  std::string failure = "its command has no words";
  if (!words.empty()) {
    const int err = platform::spawn_detached(sys.command_interpreter, words);
    failure = err == 0 ? "" : sys.command_interpreter + ": " + platform::error_text(err);
  }
  // A start counts as running for the restart delay, so that a restart that
  // was due does not start the node a second time before it comes up (nor
  // retry a start that failed at every scan).
  sys.nodes[static_cast<std::size_t>(node)].last_running = sys.now();
  if (failure.empty()) {
    log_event(sys, platform::format("Node %d started.", node));
    report_event(sys, EventKind::NodeStarted, node, platform::format("Node %d started.", node));
    return;
  }
  // A start that did not run is told as a failure, never as a start.
  const std::string line = platform::format("Node %d could not be started: %s.", node, failure.c_str());
  log_event(sys, line);
  notify_operator(sys, line);
  report_start_failed(sys, node, line);
}

}  // namespace tarn
