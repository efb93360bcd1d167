/*
 * Prints the node table once, as tab-separated lines or a JSON array, without starting a console.
 * run_list loads the configuration into a System of its own, reads the node table into sys.nodes
 * and formats each node through the small text helpers. Errors go to stderr before anything is
 * written to out, so a failed run leaves no half-written array.
 */
#include "app/list.h"

#include <string>

#include "app/check.h"
#include "app/exit_status.h"
#include "app/feature_states.h"
#include "console/cp850.h"
#include "core/config.h"
#include "monitor/node_monitor.h"
#include "screens/overview.h"

namespace tarn {

namespace {

// Strips the blanks around the name. For a name of blanks alone the first erase empties the
// string, and the second then starts at npos + 1, which is 0, and is harmless. A code without a
// name gives an empty field.
std::string activity_text(int code) {
  const char* name = activity_name(code);
  if (name == nullptr) return "";
  std::string s = name;
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

const char* run_text(RunState r) {
  switch (r) {
    case RunState::Running: return "running";
    case RunState::Down: return "down";
    case RunState::NotRunning: break;
  }
  return "not running";
}

// A speed of 10 with mark 1 gives "10M", 33600 with another mark "33600". The JSON output carries
// the bare number and the mark separately instead.
std::string speed_text(const NodeState& n) {
  if (n.speed == 0) return "Local";
  return std::to_string(n.speed) + (n.speed_mark == 1 ? "M" : "");
}

// A JSON string of UTF-8 text without control characters (code page 850
// text converted by its glyphs has none).
std::string json_string(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int run_list(std::FILE* out, bool json) {
  System sys;
  // Declared after sys so that it is destroyed first: its destructor still writes to sys.
  FeatureStates features(sys);
  const ConfigError err = load_config(sys.config, sys.bbbs, sys.sleep);
  if (err.failed) {
    std::fputs(without_key_wait(err.message).c_str(), stderr);
    return kExitFailed;
  }
  if (read_node_table(sys) < 0) {
    // Why, and what the console would show without the file.
    std::string why = bbs_file_warning(sys, BbsFile::NodeStatus);
    if (why.empty()) why = "the node status file " + sys.bbbs.node_status_path + " cannot be read";
    std::fprintf(stderr, "tarn: %s\n", why.c_str());
    return kExitFailed;
  }
  if (json) std::fputs("[", out);
  // Nodes count from 1, and so does the index into sys.nodes.
  for (int n = 1; n <= sys.bbbs.node_count; ++n) {
    const NodeState& node = sys.nodes[static_cast<std::size_t>(n)];
    const std::string name = console::cp850_to_utf8(node.user_name);
    const std::string nick = console::cp850_to_utf8(node.nick);
    if (!json) {
      std::fprintf(out, "%d\t%s\t%s\t%s\t%s\t%s\n", n, name.c_str(), nick.c_str(), speed_text(node).c_str(),
                   activity_text(node.activity).c_str(), run_text(node.run_state));
      continue;
    }
    std::fprintf(out,
                 "%s\n  {\"node\": %d, \"name\": %s, \"nick\": %s, \"speed\": %u, \"speed_mark\": %s, "
                 "\"activity\": %s, \"activity_code\": %d, \"run_state\": %s}",
                 n == 1 ? "" : ",", n, json_string(name).c_str(), json_string(nick).c_str(), node.speed,
                 node.speed_mark == 1 ? "true" : "false", json_string(activity_text(node.activity)).c_str(),
                 node.activity, json_string(run_text(node.run_state)).c_str());
  }
  // Each object but the first is preceded by its comma, so no trailing one has to be removed.
  // Without nodes the result is "[]" on one line.
  if (json) std::fputs(sys.bbbs.node_count > 0 ? "\n]\n" : "]\n", out);
  return kExitOk;
}

}  // namespace tarn
