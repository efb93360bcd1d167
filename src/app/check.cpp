#include "app/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/check_named.h"
#include "core/config.h"
#include "monitor/node_monitor.h"
#include "monitor/run_state.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/instance_lock.h"
#include "platform/path.h"
#include "platform/process.h"

namespace tarn {

namespace {

// Columns of the settings table.
constexpr const char* kNoteIndent = "                         ";
// Under a node's start command.
constexpr const char* kStartNoteIndent = "                      ";

// A text as it stands, control bytes as \xNN.
std::string escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) {
      out += platform::format("\\x%02X", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A text value, quoted so that blanks show.
std::string shown_text(const std::string& s) {
  std::string out(1, '"');
  out.append(escaped(s)).push_back('"');
  return out;
}

std::string value_in_force(const Config& c, int index) {
  switch (index + 1) {
    case 1: return shown_text(c.bbs_dir);
    case 2: return shown_text(c.log_file);
    case 3: return std::to_string(c.saver_timeout);
    case 4: return std::to_string(c.node_rate);
    case 5: return std::to_string(c.screen_rate);
    case 6: return std::to_string(c.lc_entries);
    case 7: return std::to_string(c.lc_per_node);
    case 8: return std::to_string(c.language);
    case 9: return std::to_string(c.color_scheme);
    case 10: return std::to_string(c.own_node);
    case 11: return std::to_string(c.tip_interval);
    case 12: return std::to_string(c.tips_local);
    case 13: return std::to_string(c.restart_delay);
    case 14: return std::to_string(c.restart_mode);
    case 15: return std::to_string(c.lcb_entries);
    case 16: return std::to_string(c.lcb_local);
    case 17: return shown_text(c.lcb_file);
    default: return "";
  }
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) return path;
  return cwd + "/" + path;
}

// What keeps a file at `path` from being created or appended to, as far as
// its directory goes; empty when nothing does.
std::string write_problem(const std::string& path, const char* what) {
  std::string dir = platform::directory_of(path);
  if (platform::directory_writable(dir)) return "";
  const int e = errno;
  const std::string shown = dir.empty() ? std::string("the current directory") : "the directory " + dir;
  if (e == ENOENT) return shown + " does not exist: " + what;
  if (e == ENOTDIR) return (dir.empty() ? std::string(".") : dir) + " is not a directory: " + what;
  return shown + " is not writable (" + std::strerror(e) + "): " + what;
}

void add_file_notes(const Config& c, ConfigSources& src) {
  auto& log_notes = src.settings[1].notes;
  if (!c.log_file.empty() && c.log_file[0] == '-') {
    log_notes.push_back("starts with \"-\": no activity log is written");
  } else if (c.log_file.empty()) {
    log_notes.push_back("empty: no activity log is written");
  } else if (std::string p = write_problem(c.log_file, "no log line can be written"); !p.empty()) {
    log_notes.push_back(p);
  }
  auto& lcb_notes = src.settings[16].notes;
  if (c.lcb_entries == -1) {
    lcb_notes.push_back("not written: lcb_entries is -1");
  } else if (c.lcb_file.empty()) {
    lcb_notes.push_back("empty: the bulletin cannot be written");
  } else if (std::string p = write_problem(c.lcb_file, "the bulletin cannot be written"); !p.empty()) {
    lcb_notes.push_back(p);
  }
}

// What the tip interval read means.
void add_tip_note(const Config& c, ConfigSources& src) {
  auto& notes = src.settings[10].notes;
  const std::string read = std::to_string(c.tip_interval) + " read: ";
  if (c.tip_interval == -1) {
    notes.push_back(read + "tips are off");
  } else if (!tips_enabled(c)) {
    notes.push_back(read + "negative, so tips are off, as with -1");
  } else if (c.tip_interval == 0) {
    notes.push_back(read + "the tips follow each other without a pause");
  } else {
    notes.push_back(read + "a tip every " + std::to_string(c.tip_interval) + " seconds");
  }
}

void print_settings(std::FILE* out, const Config& c, const ConfigSources& src) {
  std::fprintf(out, "Settings from %s:\n", absolute(src.path).c_str());
  std::fprintf(out, "  line  setting         value in force\n");
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingSource& s = src.settings[static_cast<std::size_t>(i)];
    const std::string line = s.line > 0 ? std::to_string(s.line) : "-";
    std::fprintf(out, "  %4s  %-15s %s\n", line.c_str(), kSettingNames[static_cast<std::size_t>(i)],
                 value_in_force(c, i).c_str());
    if (s.line == 0) std::fprintf(out, "%smissing: no line for it in tarn.cfg\n", kNoteIndent);
    for (const std::string& n : s.notes) std::fprintf(out, "%s%s\n", kNoteIndent, n.c_str());
  }
  if (src.setting_lines < kSettingCount) {
    std::fprintf(out, "tarn.cfg has %d of the 17 setting lines: the missing ones are 0 or empty.\n",
                 src.setting_lines);
  }
  print_named_settings(out, c, src);
}

// The interpreters that take their first parameter as a script to run
// unless it is an option.
bool is_posix_shell(const std::string& interpreter) {
  static constexpr const char* kShells[] = {"sh", "bash", "dash", "ksh", "mksh", "zsh", "ash", "posh", "yash"};
  const std::size_t slash = interpreter.rfind('/');
  const std::string name = slash == std::string::npos ? interpreter : interpreter.substr(slash + 1);
  for (const char* shell : kShells)
    if (name == shell) return true;
  return false;
}

// A word as the shell receives it, quoted when blanks or nothing would hide
// where it ends.
std::string shown_word(const std::string& w) {
  if (!w.empty() && w.find_first_of(" \t\n") == std::string::npos) return escaped(w);
  return "'" + escaped(w) + "'";
}

int fail(std::FILE* out, const std::string& message) {
  std::fputs(message.c_str(), out);
  std::fputs("A start would fail.\n", out);
  return kExitFailed;
}

}  // namespace

std::string take_console_lock(const Config& cfg, platform::InstanceLock& lock) {
  std::error_code ec;
  const std::filesystem::path bbs = std::filesystem::canonical(cfg.bbs_dir.empty() ? "." : cfg.bbs_dir, ec);
  if (ec) {
    return platform::format("tarn: the one-console lock of %s cannot be taken (%s)\n", cfg.bbs_dir.c_str(),
                            ec.message().c_str());
  }
  long holder = 0;
  switch (lock.take(bbs.string(), &holder)) {
    case platform::InstanceLock::Result::Taken: return std::string();
    case platform::InstanceLock::Result::Held:
      return platform::format("another Tarn/2 already watches this BBS, process %ld\n", holder);
    case platform::InstanceLock::Result::Failed: break;
  }
  return platform::format("tarn: the one-console lock of %s cannot be taken (%s)\n", bbs.c_str(),
                          std::strerror(errno));
}

std::string interpreter_problem(const std::string& interpreter) {
  if (interpreter.empty()) return "no command interpreter is named: no node can be started";
  struct stat st;
  if (::stat(interpreter.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return "the interpreter " + interpreter + " does not exist: no node can be started";
    return "the interpreter " + interpreter + " cannot be examined (" + std::strerror(errno) +
           "): no node can be started";
  }
  if (S_ISDIR(st.st_mode)) return "the interpreter " + interpreter + " is a directory: no node can be started";
  if (::access(interpreter.c_str(), X_OK) != 0)
    return "the interpreter " + interpreter + " is not executable: no node can be started";
  return "";
}

std::vector<std::string> start_command_problems(const std::string& interpreter, char flag,
                                                const std::string& command) {
  if (!is_posix_shell(interpreter)) return {};
  const std::vector<std::string> words = platform::split_command_line(command);
  if (words.empty() || (words.size() >= 2 && !words[1].empty() && words[1][0] == '-')) return {};
  std::vector<std::string> lines;
  // The first word only fills the program-name slot.
  if (words.size() == 1) {
    lines.push_back("the shell receives no parameter");
    lines.push_back("so it reads its commands from /dev/null; the line that works:");
  } else {
    std::string received;
    for (std::size_t i = 1; i < words.size(); ++i) received += (i > 1 ? " " : "") + shown_word(words[i]);
    lines.push_back("the shell receives: " + received);
    lines.push_back("so it runs a script called " + shown_word(words[1]) + "; the line that works:");
  }
  lines.push_back(std::string(1, flag) + escaped(shell_form(command)));
  return lines;
}

std::string shell_form(const std::string& command) {
  // Inside the quotes a quote is written \", and backslashes before a quote
  // (or before the closing one) are doubled; other backslashes stand alone.
  std::string out = "sh -c \"exec ";
  std::size_t backslashes = 0;
  for (char ch : command) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    if (ch == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += ch;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

std::string without_key_wait(const std::string& message) {
  const std::size_t wait = message.find("\n...press any key to continue");
  return wait == std::string::npos ? message : message.substr(0, wait);
}

int run_check(std::FILE* out) {
  System sys;
  ConfigSources src;
  const ConfigError err = load_config(sys.config, sys.bbbs, sys.sleep, &src);
  if (err.failed && err.file == "tarn.cfg") return fail(out, err.message);
  const Config& c = sys.config;
  add_file_notes(c, src);
  add_tip_note(c, src);
  print_settings(out, c, src);
  if (err.failed) {
    std::string message = without_key_wait(err.message);
    const SettingSource& dir = src.settings[0];
    if (err.file.compare(0, c.bbs_dir.size(), c.bbs_dir) == 0) {
      message += dir.line > 0 ? platform::format("(bbs_dir is line %d of tarn.cfg)\n", dir.line)
                              : std::string("(tarn.cfg has no bbs_dir line)\n");
    }
    return fail(out, message);
  }

  std::fprintf(out, "\nBBS configuration from %s:\n", absolute(c.bbs_dir + "bbbscfg4.000").c_str());
  std::fprintf(out, "  nodes           %d\n", sys.bbbs.node_count);
  std::fprintf(out, "  data_dir        %s\n", shown_text(sys.bbbs.data_dir).c_str());
  std::fprintf(out, "  node_dir        %s\n", shown_text(sys.bbbs.node_dir).c_str());
  std::fprintf(out, "  bulletin_dir    %s\n", shown_text(sys.bbbs.bulletin_dir).c_str());
  std::fprintf(out, "  node changes    %s\n", change_detection_text(sys).c_str());

  std::string start_error;
  if (!load_start_commands(sys, start_error)) return fail(out, start_error);
  std::string ext = platform::search_path("tarnext.cfg");
  std::fprintf(out, "\nStart commands from %s (interpreter %s):\n", absolute(ext.empty() ? "tarnext.cfg" : ext).c_str(),
               sys.command_interpreter.c_str());
  const std::string no_interpreter = interpreter_problem(sys.command_interpreter);
  if (!no_interpreter.empty()) std::fprintf(out, "  %s\n", no_interpreter.c_str());
  std::vector<int> cannot_start;
  for (int n = 1; n <= sys.bbbs.node_count; ++n) {
    const std::string& command = sys.start_commands[static_cast<std::size_t>(n)].start_command;
    const bool none = command.empty() || command[0] == '-';
    const bool restart = sys.nodes[static_cast<std::size_t>(n)].restart_enabled != 0;
    std::fprintf(out, "  node %2d  %-10s %s\n", n, restart ? "restart" : "no restart",
                 none ? "(no start command)" : escaped(command).c_str());
    if (none) continue;
    const std::vector<std::string> problems =
        start_command_problems(sys.command_interpreter, restart ? '+' : ' ', command);
    for (const std::string& line : problems) std::fprintf(out, "%s%s\n", kStartNoteIndent, line.c_str());
    if (!problems.empty() || !no_interpreter.empty()) cannot_start.push_back(n);
  }

  platform::InstanceLock lock;
  if (const std::string refused = take_console_lock(c, lock); !refused.empty()) return fail(out, "\n" + refused);
  if (cannot_start.empty()) {
    std::fputs("\nA start would succeed.\n", out);
  } else {
    // The console would run, but these nodes would not start from it.
    std::string nodes;
    for (std::size_t i = 0; i < cannot_start.size(); ++i) {
      nodes += (i == 0 ? "" : i + 1 == cannot_start.size() ? " and " : ", ") + std::to_string(cannot_start[i]);
    }
    std::fprintf(out, "\nA start would succeed, but the start command%s of node%s %s cannot work (see above).\n",
                 cannot_start.size() == 1 ? "" : "s", cannot_start.size() == 1 ? "" : "s", nodes.c_str());
  }
  return kExitOk;
}

}  // namespace tarn
