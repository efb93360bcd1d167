/*
 * Goes through the steps of a start and prints what it finds, ending with a verdict and an exit
 * status. Loading fills the configuration and, beside it, a record of the line each setting came
 * from; the note helpers append to that record, so they have to run before the settings table is
 * printed. Then come the BBS's own configuration, warnings that do not stop a start, and one row
 * per node with its start command. The text helpers split a command line, explain what a shell
 * would make of it and build a line that works. Hard failures end the report early, while warnings
 * and unusable node commands leave the status at success.
 */
#include "app/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/check_named.h"
#include "app/console_lock.h"
#include "app/exit_status.h"
#include "app/feature_states.h"
#include "core/config.h"
#include "messaging/tips.h"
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

// A text value, quoted so that blanks show; control bytes as \xNN.
std::string shown_text(const std::string& s) {
  std::string out(1, '"');
  out.append(platform::escape_control(s)).push_back('"');
  return out;
}

// The index counts from 0 and the cases from 1: index 0 is bbs_dir and index 16 is lcb_file. The
// note helpers below use the same 0-based index as literals, so a change in the order of settings
// has to reach them too.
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

// For display only: the path is joined to the current directory as it stands, without resolving
// "." or "..". In /bbs, "tarn.cfg" shows as /bbs/tarn.cfg. When the current directory cannot be
// read, the relative path is shown unchanged.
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
  // Kept at once, since building the strings below may change errno.
  const int e = errno;
  const std::string shown = dir.empty() ? std::string("the current directory") : "the directory " + dir;
  if (e == ENOENT) return shown + " does not exist: " + what;
  // A part of the path exists but is a file, so the sentence names the path itself instead of
  // calling it a directory.
  if (e == ENOTDIR) return (dir.empty() ? std::string(".") : dir) + " is not a directory: " + what;
  return shown + " is not writable (" + std::strerror(e) + "): " + what;
}

// In both chains the first match wins: a setting that turns writing off hides any trouble with the
// directory, which would not matter then.
void add_file_notes(const Config& c, ConfigSources& src) {
  // Index 1 is log_file, case 2 of value_in_force.
  auto& log_notes = src.settings[1].notes;
  if (!c.log_file.empty() && c.log_file[0] == '-') {
    log_notes.push_back("starts with \"-\": no activity log is written");
  } else if (c.log_file.empty()) {
    log_notes.push_back("empty: no activity log is written");
  } else if (std::string p = write_problem(c.log_file, "no log line can be written"); !p.empty()) {
    log_notes.push_back(p);
  }
  auto& lcb_notes = src.settings[16].notes;
  // Index 16 is lcb_file, but the switch that turns the bulletin off is lcb_entries, so it is
  // asked before the path is looked at.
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
  // Index 10 is tip_interval. The search below looks at the last note and depends on the wording
  // of the correction note; if that wording changes, a raised value would be labelled as the one
  // read.
  auto& notes = src.settings[10].notes;
  // A value raised to the least interval has its correction note already.
  const bool raised = !notes.empty() && notes.back().find(" is below 10 seconds: ") != std::string::npos;
  // After a correction the configuration holds the raised value and not the one in the file, hence
  // "in force" instead of "read".
  const std::string read = std::to_string(c.tip_interval) + (raised ? " in force: " : " read: ");
  // Tested ahead of the general case so that the usual way to turn tips off gets a plain note, and
  // other values that disable them are explained by comparison with it.
  if (c.tip_interval == -1) {
    notes.push_back(read + "tips are off");
  } else if (!tips_enabled(c)) {
    notes.push_back(read + "negative, so tips are off, as with -1");
  } else {
    notes.push_back(read + "a tip every " + std::to_string(c.tip_interval) + " seconds");
  }
}

// What the screen blanker does with the timeout read.
void add_saver_note(const Config& c, ConfigSources& src) {
  auto& notes = src.settings[2].notes;
  const std::string read = std::to_string(c.saver_timeout) + " read: ";
  // The same test as blanks() in the blanker; the two have to agree for the note to be true.
  if (c.saver_timeout > 0) {
    notes.push_back(read + "the screen blanks after " + std::to_string(c.saver_timeout) + " seconds without a key");
  } else {
    notes.push_back(read + (c.saver_timeout == 0 ? "never blank" : "negative, so never blank"));
  }
}

// Prints the notes in the order they were added: corrections from loading come first, then those
// of the helpers above. A line number of 0 stands for a setting without a line, shown as "-" and
// followed by the "missing" note.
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
  // The 17 in the text is written out, so it has to change together with kSettingCount.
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
  // Just the last part of the path counts: "/bin/bash" is compared as "bash", and a name without a
  // slash is compared whole. The match is exact, so a shell under another name skips the shell
  // checks of start_command_problems.
  const std::size_t slash = interpreter.rfind('/');
  const std::string name = slash == std::string::npos ? interpreter : interpreter.substr(slash + 1);
  for (const char* shell : kShells)
    if (name == shell) return true;
  return false;
}

// A word as the shell receives it, quoted when blanks or nothing would hide
// where it ends.
std::string shown_word(const std::string& w) {
  // An empty word becomes '' and "a b" becomes 'a b'. This is for reading only: quotes inside the
  // word are not escaped, so the result is not meant to be split again.
  if (!w.empty() && w.find_first_of(" \t\n") == std::string::npos) return platform::escape_control(w);
  return "'" + platform::escape_control(w) + "'";
}

// The restart flags a node line begins with: "+", or a blank or "-" for no
// restart. Any other first character is most likely the command's own.
bool is_flag_character(char c) { return c == '+' || c == ' ' || c == '\t' || c == '-'; }

std::string shown_character(char c) {
  // Where plain char is signed, a byte such as 0xE9 is negative and would pass as a control
  // character below 0x20; as unsigned it is 233 and is shown as it is.
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F ? platform::escape_control(std::string(1, c)) : "\"" + std::string(1, c) + "\"";
}

// A text as it must stand between double quotes for the words of a command
// line to give it back unchanged: a quote is written \", and backslashes
// before a quote (or before the closing one) are doubled; other
// backslashes stand alone.
std::string inside_double_quotes(const std::string& text) {
  std::string out;
  // Backslashes are held back and counted, because how many to write depends on the character that
  // ends their run.
  std::size_t backslashes = 0;
  for (char ch : text) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    // For a quote after one backslash, 2 * 1 + 1 = 3 backslashes go out before it: two that read
    // back as one, and one that makes the quote literal. Before an ordinary character the run goes
    // out unchanged.
    out.append(ch == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += ch;
  }
  // A run at the very end will stand before the closing quote the caller adds. Left single, an odd
  // run would make that quote literal and the text would not end there.
  out.append(2 * backslashes, '\\');
  return out;
}

// Words joined into a command line that splits into them again.
std::string command_line_of(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    // An empty first word has already put two quotes into the text, so an empty result here really
    // means that no word was written yet.
    if (!out.empty()) out += ' ';
    // An empty word has to be quoted or it would vanish when the line is split. Quotes and
    // backslashes also send a word through the quoting, which knows how to keep them.
    const bool plain = !w.empty() && w.find_first_of(" \t\n\"\\") == std::string::npos;
    out += plain ? w : "\"" + inside_double_quotes(w) + "\"";
  }
  return out;
}

// Calls `stretch` for each single-quoted stretch outside double quotes (the
// part between the quotes, to the end when one is not closed) and `other`
// for every other character; a double quote after an odd run of
// backslashes is a literal one, as the words are split.
template <typename Stretch, typename Other>
void walk_single_quotes(const std::string& line, Stretch stretch, Other other) {
  // While this is set, a single quote is ordinary text, so the apostrophe in "it's" within double
  // quotes opens no stretch.
  bool in_double = false;
  std::size_t backslashes = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    if (ch == '\'' && !in_double) {
      const std::size_t close = line.find('\'', i + 1);
      const std::size_t end = close == std::string::npos ? line.size() : close;
      stretch(line.substr(i + 1, end - i - 1));
      // Leaves the index on the closing quote, which the loop's step then passes. For an unclosed
      // stretch it is the line's length, and the loop ends.
      i = end;
      backslashes = 0;
      continue;
    }
    // An even run, none included, leaves the quote with its meaning: \" does not switch the state,
    // \\" does.
    if (ch == '"' && backslashes % 2 == 0) in_double = !in_double;
    backslashes = ch == '\\' ? backslashes + 1 : 0;
    other(ch);
  }
}

// A plain search for the character would also report apostrophes inside double quotes, which are
// harmless there.
bool has_single_quotes(const std::string& line) {
  bool found = false;
  walk_single_quotes(line, [&](const std::string&) { found = true; }, [](char) {});
  return found;
}

// The line with each single-quoted stretch in double quotes instead.
std::string single_quotes_doubled(const std::string& line) {
  std::string out;
  walk_single_quotes(
      line,
      [&](const std::string& inside) {
        // Backslashes just before the new quote would make it a literal
        // one: doubled, they stay what they were.
        const std::size_t kept = out.size() - std::min(out.size(), out.find_last_not_of('\\') + 1);
        // The count covers the backslashes at the end of the text so far. With "a" and two
        // backslashes, the last other character is at 0, so 3 - 1 = 2 more are added. If there is
        // no other character, npos + 1 wraps to 0 and the whole text counts.
        out.append(kept, '\\');
        out += "\"" + inside_double_quotes(inside) + "\"";
      },
      [&](char ch) { out += ch; });
  return out;
}

// What the node person does with an own_node that is no node of the BBS;
// empty for -1 and the BBS's nodes.
std::string own_node_warning(const System& sys) {
  const int own = sys.config.own_node;
  const int count = sys.bbbs.node_count;
  // With 5 nodes, -1 and 1 to 5 pass here. The tests below take the values under -1 and then 0, so
  // the last return is left with numbers above the node count.
  if (own == -1 || (own >= 1 && own <= count)) return "";
  if (own < -1) {
    return platform::format("own_node %d is no node (-1 turns the node person off): the node person runs but gets no "
                            "message and is shown on no node",
                            own);
  }
  if (own == 0) {
    return platform::format("own_node 0 is no node (the BBS's nodes are 1 to %d): the node person waits for messages "
                            "in bbbsmsg.0 and is shown on no node",
                            count);
  }
  return platform::format("own_node %d is beyond the BBS's %d node%s: the node person waits for messages in "
                          "bbbsmsg.%d, has no row on the main screen, and shows on the BBS's node list only if "
                          "bbbsnode has a record for node %d",
                          own, count, count == 1 ? "" : "s", own, own);
}

// The warnings of a configuration that starts but will not work in full.
void print_warnings(std::FILE* out, const System& sys) {
  // Collected before printing, so that the heading appears only when there is something under it.
  std::vector<std::string> lines;
  if (std::string w = own_node_warning(sys); !w.empty()) lines.push_back(std::move(w));
  if (const std::string tips = tips_file_path(sys.config); tips_enabled(sys.config) && !platform::file_exists(tips)) {
    lines.push_back(absolute(tips) + " is missing while tips are on (tip_interval " +
                    std::to_string(sys.config.tip_interval) + "): no tip is sent until it is there");
  }
  for (BbsFile f : {BbsFile::NodeStatus, BbsFile::User, BbsFile::Statistics}) {
    if (std::string w = bbs_file_warning(sys, f); !w.empty()) lines.push_back(std::move(w));
  }
  if (lines.empty()) return;
  std::fputs("\nWarnings (a start goes ahead):\n", out);
  for (const std::string& line : lines) std::fprintf(out, "  %s\n", line.c_str());
}

// Adds no line break between the message and the verdict, so the message has to bring its own.
// Returning the status lets a caller report and leave in one statement.
int fail(std::FILE* out, const std::string& message) {
  std::fputs(message.c_str(), out);
  std::fputs("A start would fail.\n", out);
  return kExitFailed;
}

}  // namespace

std::string bbs_file_warning(const System& sys, BbsFile which) {
  struct Entry {
    const char* what;
    const std::string& path;
    const char* consequence;
  };
  const std::string user_error = "\"ERROR: " + sys.bbbs.user_path + " not found!\"";
  // A local string because the table below keeps just a pointer to its text; it has to outlive the
  // last use of the entry.
  const std::string user_consequence = "no call is recorded in the last callers or the bulletin, each login and "
                                       "logout shows " + user_error + ", and the user sheets find nobody";
  const Entry entries[] = {
      {"node status file", sys.bbbs.node_status_path,
       "every node shows \"Nobody\", and no call, run state or restart is seen until it is there"},
      {"user file", sys.bbbs.user_path, user_consequence.c_str()},
      {"statistics file", sys.bbbs.stat_path, "the status line counts 0 calls and messages, and u shows nothing"},
  };
  // The enum value is the table index, so the rows have to stay in the order of BbsFile.
  const Entry& e = entries[static_cast<int>(which)];
  platform::File f;
  // Opening the file is the real test; the examination after it only words the reason for a
  // failure.
  if (f.open(e.path, platform::Access::Read, platform::Share::DenyNone, platform::Mode::Binary)) return "";
  // Saved before stat() can replace it, since the last branch reports why the opening failed.
  const int open_error = errno;
  std::string why;
  struct stat st;
  if (::stat(e.path.c_str(), &st) != 0) {
    // ENOTDIR counts as missing too: a part of the path is a file, so nothing can exist below it.
    why = errno == ENOENT || errno == ENOTDIR ? "is missing" : "cannot be looked at (" + platform::error_text(errno) + ")";
  } else if (!S_ISREG(st.st_mode)) {
    why = "is not a plain file";
  } else {
    why = "cannot be read (" + platform::error_text(open_error) + ")";
  }
  return platform::format("the %s %s %s: %s", e.what, absolute(e.path).c_str(), why.c_str(), e.consequence);
}

std::string interpreter_problem(const std::string& interpreter) {
  if (interpreter.empty()) return "no command interpreter is named: no node can be started";
  struct stat st;
  // stat() follows symbolic links, so a link whose target is gone is reported as an interpreter
  // that does not exist.
  if (::stat(interpreter.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return "the interpreter " + interpreter + " does not exist: no node can be started";
    return "the interpreter " + interpreter + " cannot be examined (" + std::strerror(errno) +
           "): no node can be started";
  }
  // Has to come before the execute test, because on a directory that permission means it may be
  // entered and the test could succeed.
  if (S_ISDIR(st.st_mode)) return "the interpreter " + interpreter + " is a directory: no node can be started";
  if (::access(interpreter.c_str(), X_OK) != 0)
    return "the interpreter " + interpreter + " is not executable: no node can be started";
  return "";
}

// Returns nothing when no problem is found. Otherwise the lines explain the trouble and the last
// one is a complete replacement with its restart flag. run_check relies on this shape when it
// counts the lines.
std::vector<std::string> start_command_problems(const std::string& interpreter, char flag,
                                                const std::string& command) {
  std::vector<std::string> lines;
  // The command as the line means it: a line that begins with its command
  // gave the command's first character to the restart flag.
  std::string line = command;
  const bool flagged = is_flag_character(flag);
  if (!flagged) {
    // For a line starting "sh -c", the flag is "s" and the command "h -c"; putting the character
    // back gives the words the checks below need.
    line.insert(line.begin(), flag);
    lines.push_back("no restart flag: the first character, " + shown_character(flag) +
                    ", was taken for it (no restart), leaving the command " + platform::escape_control(command));
  }
  if (is_posix_shell(interpreter)) {
    if (has_single_quotes(line)) {
      // Split as it stands, to show the damage: sh -c 'exec ./node 1' gives the shell [-c] ['exec]
      // [./node] [1'].
      const std::vector<std::string> words = platform::split_command_line(line);
      std::string received;
      for (std::size_t i = 1; i < words.size(); ++i) received += (i > 1 ? " [" : "[") + platform::escape_control(words[i]) + "]";
      lines.push_back("single quotes group nothing here (double quotes do): the shell receives " +
                      (received.empty() ? std::string("no parameter") : received));
      // Done before the next split, so that the remaining checks judge the line as it was meant
      // and do not report the broken words a second time.
      line = single_quotes_doubled(line);
    }
    const std::vector<std::string> words = platform::split_command_line(line);
    const auto received = [&words] {
      std::string r;
      for (std::size_t i = 1; i < words.size(); ++i) r += (i > 1 ? " " : "") + shown_word(words[i]);
      return "the shell receives: " + r;
    };
    // The first word only fills the program-name slot.
    if (words.size() >= 4 && words[1] == "-c" && words[2].find_first_of(" \t\n") == std::string::npos) {
      // Only the word after -c is the shell's command; the rest become $0
      // and its parameters.
      const bool exec = words[2] == "exec";
      // The condition asks for at least four words, so there is at least one left over to name
      // here.
      const std::vector<std::string> rest(words.begin() + 3, words.end());
      lines.push_back(received());
      lines.push_back(exec ? "so it runs exec alone, which starts nothing (" + command_line_of(rest) +
                                 " become $0 and its parameters)"
                           : "so it runs " + shown_word(words[2]) + " alone, without " + command_line_of(rest) +
                                 " (they become $0 and its parameters)");
      // shell_form adds its own exec, so one already there is skipped: both "sh -c exec ./node 1"
      // and "sh -c ./node 1" end as sh -c "exec ./node 1".
      line = shell_form(command_line_of(std::vector<std::string>(words.begin() + (exec ? 3 : 2), words.end())));
    } else if (words.size() == 1) {
      lines.push_back("the shell receives no parameter");
      lines.push_back("so it reads its commands from /dev/null");
      // Here the command itself sits in the slot for the program name: "./node" becomes sh -c
      // "exec ./node".
      line = shell_form(line);
    } else if (words.size() >= 2 && (words[1].empty() || words[1][0] != '-')) {
      // For "./run 5" the shell gets just 5 and takes it for a script. The whole line is wrapped,
      // first word included, giving sh -c "exec ./run 5".
      lines.push_back(received());
      lines.push_back("so it runs a script called " + shown_word(words[1]));
      line = shell_form(line);
    }
  }
  if (lines.empty()) return lines;
  // The last explanation leads into the replacement. Without a flag in the original, the meaning
  // of + has to be told, since the replacement adds it.
  lines.back() += flagged ? "; the line that works:" : "; the line that works (+ restarts the node, a blank does not):";
  lines.push_back(std::string(1, flagged ? flag : '+') + platform::escape_control(line));
  return lines;
}

// The leading sh fills the program-name slot and -c takes the quoted rest as one word. exec makes
// the command replace the shell instead of running as its child. Quotes inside are escaped: ./node
// "a b" becomes sh -c "exec ./node \"a b\"".
std::string shell_form(const std::string& command) { return "sh -c \"" + inside_double_quotes("exec " + command) + "\""; }

// Cuts from the line break before the prompt to the end; a message without the prompt comes back
// whole.
std::string without_key_wait(const std::string& message) {
  const std::size_t wait = message.find("\n...press any key to continue");
  return wait == std::string::npos ? message : message.substr(0, wait);
}

int run_check(std::FILE* out) {
  System sys;
  FeatureStates features(sys);
  ConfigSources src;
  const ConfigError err = load_config(sys.config, sys.bbbs, sys.sleep, &src);
  // Without settings there is nothing to show. Any other failure waits until the table is printed,
  // so that the values behind it can be seen.
  if (err.failed && !err.settings_read) return fail(out, err.message);
  const Config& c = sys.config;
  add_file_notes(c, src);
  add_saver_note(c, src);
  add_tip_note(c, src);
  print_settings(out, c, src);
  if (err.failed) {
    std::string message = without_key_wait(err.message);
    const SettingSource& dir = src.settings[0];
    // When the failing file lies under bbs_dir, that setting may be the cause, so its line is
    // pointed out. An empty bbs_dir matches any path, which covers the case where its line is
    // missing.
    if (err.file != src.path && err.file.compare(0, c.bbs_dir.size(), c.bbs_dir) == 0) {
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
  std::vector<WatchedDirectory> watched;
  // This call also fills the list of directories that the loop below prints, so it has to come
  // first.
  std::fprintf(out, "  node changes    %s\n", change_detection_text(sys, &watched).c_str());
  for (const WatchedDirectory& d : watched)
    std::fprintf(out, "                  %s\n", platform::escape_control(watched_directory_text(sys, d)).c_str());
  print_warnings(out, sys);

  std::string start_error;
  // Supplies the interpreter name and the commands that the node rows read.
  if (!load_start_commands(sys, start_error)) return fail(out, start_error);
  std::string ext = platform::search_path("tarnext.cfg");
  std::fprintf(out, "\nStart commands from %s (interpreter %s):\n", absolute(ext.empty() ? "tarnext.cfg" : ext).c_str(),
               sys.command_interpreter.c_str());
  const std::string no_interpreter = interpreter_problem(sys.command_interpreter);
  // Not a failure of the start: it is printed once here and then counts against each node that has
  // a command.
  if (!no_interpreter.empty()) std::fprintf(out, "  %s\n", no_interpreter.c_str());
  std::vector<int> cannot_start;
  // Nodes count from 1 and index the tables directly, so slot 0 is not read here.
  for (int n = 1; n <= sys.bbbs.node_count; ++n) {
    const std::string& command = sys.start_commands[static_cast<std::size_t>(n)].start_command;
    const bool none = command.empty() || command[0] == '-';
    const bool restart = sys.nodes[static_cast<std::size_t>(n)].restart_enabled != 0;
    std::fprintf(out, "  node %2d  %-10s %s\n", n, restart ? "restart" : "no restart",
                 none ? "(no start command)" : platform::escape_control(command).c_str());
    // A node without a command has nothing to judge and does not count as one that cannot start.
    if (none) continue;
    const std::vector<std::string> problems =
        start_command_problems(sys.command_interpreter, sys.start_commands[static_cast<std::size_t>(n)].flag, command);
    for (const std::string& line : problems) std::fprintf(out, "%s%s\n", kStartNoteIndent, line.c_str());
    // A command whose line only lacks its flag runs, without restarts.
    const bool only_flag = problems.size() == 2 && !is_flag_character(sys.start_commands[static_cast<std::size_t>(n)].flag);
    // Two lines alone do not prove that just the flag is absent: single quotes in a flagged line
    // also give two, and that command does not work. Hence the flag test beside the count.
    if ((!problems.empty() && !only_flag) || !no_interpreter.empty()) cannot_start.push_back(n);
  }

  platform::InstanceLock lock;
  // Asked last, so that a refusal still leaves the full report above it.
  if (const std::string refused = take_console_lock(sys.bbbs, lock); !refused.empty()) return fail(out, "\n" + refused);
  if (cannot_start.empty()) {
    std::fputs("\nA start would succeed.\n", out);
  } else {
    // The console would run, but these nodes would not start from it.
    std::string nodes;
    for (std::size_t i = 0; i < cannot_start.size(); ++i) {
      // Gives "1", "1 and 2" or "1, 2 and 3".
      nodes += (i == 0 ? "" : i + 1 == cannot_start.size() ? " and " : ", ") + std::to_string(cannot_start[i]);
    }
    std::fprintf(out, "\nA start would succeed, but the start command%s of node%s %s cannot work (see above).\n",
                 cannot_start.size() == 1 ? "" : "s", cannot_start.size() == 1 ? "" : "s", nodes.c_str());
  }
  // Also reached with warnings or with nodes that cannot start; a script that needs to know about
  // those has to read the text.
  return kExitOk;
}

}  // namespace tarn
