#include "app/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "app/list.h"
#include "platform/process.h"
#include "test_util.h"

namespace tarn {
namespace {

TEST(Check, InterpreterThatCannotRunAnyNode) {
  testutil::TempDir tmp;
  const std::string plain = tmp.file("plain");
  testutil::write_file(plain, "#!/bin/sh\n");
  ::chmod(plain.c_str(), 0644);
  const std::string runnable = tmp.file("runnable");
  testutil::write_file(runnable, "#!/bin/sh\n");
  ::chmod(runnable.c_str(), 0755);
  struct Case {
    std::string interpreter;
    std::string problem;  // "" when it can run
  };
  const Case cases[] = {
      {"/bin/sh", ""},
      {runnable, ""},
      {tmp.file("missing"), "the interpreter " + tmp.file("missing") + " does not exist: no node can be started"},
      {plain + "/sh", "the interpreter " + plain + "/sh does not exist: no node can be started"},
      {plain, "the interpreter " + plain + " is not executable: no node can be started"},
      {tmp.dir(), "the interpreter " + tmp.dir() + " is a directory: no node can be started"},
      {"", "no command interpreter is named: no node can be started"},
  };
  for (const Case& c : cases) EXPECT_EQ(interpreter_problem(c.interpreter), c.problem) << c.interpreter;
}

// A shell takes its first parameter as a script unless it is an option:
// the natural line gives it the wrong one, and the check shows what it gets
// and the line that works.
TEST(Check, StartCommandsAShellCannotRun) {
  struct Case {
    std::string interpreter;
    char flag;
    std::string command;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"/bin/sh", '+', "/opt/bbs/bbbs node 1",
       {"the shell receives: node 1", "so it runs a script called node; the line that works:",
        "+sh -c \"exec /opt/bbs/bbbs node 1\""}},
      {"/usr/bin/bash", ' ', "\"/opt/my bbs/bbbs\" \"node one\" 1",
       {"the shell receives: 'node one' 1", "so it runs a script called 'node one'; the line that works:",
        " sh -c \"exec \\\"/opt/my bbs/bbbs\\\" \\\"node one\\\" 1\""}},
      {"/bin/dash", '+', "/opt/bbs/bbbs",
       {"the shell receives no parameter", "so it reads its commands from /dev/null; the line that works:",
        "+sh -c \"exec /opt/bbs/bbbs\""}},
      // Single quotes group nothing: the shell gets the pieces.
      {"/bin/sh", '+', "sh -c 'exec /opt/bbs/bbbs node 1'",
       {"single quotes group nothing here (double quotes do): the shell receives [-c] ['exec] [/opt/bbs/bbbs] "
        "[node] [1']; the line that works:",
        "+sh -c \"exec /opt/bbs/bbbs node 1\""}},
      {"/bin/sh", ' ', "/opt/bbs/bbbs 'node one' \"x'y\"",
       {"single quotes group nothing here (double quotes do): the shell receives ['node] [one'] [x'y]",
        "the shell receives: 'node one' x'y",
        "so it runs a script called 'node one'; the line that works:",
        " sh -c \"exec /opt/bbs/bbbs \\\"node one\\\" \\\"x'y\\\"\""}},
      // A backslash before the quote stays a backslash.
      {"/bin/sh", '+', "sh -c \\'exec x'",
       {"single quotes group nothing here (double quotes do): the shell receives [-c] [\\'exec] [x']; the line that "
        "works:",
        "+sh -c \\\\\"exec x\""}},
      // -c takes one word as the shell's command; the rest become $0 and on.
      {"/bin/sh", '+', "sh -c exec /opt/bbs/bbbs node 1",
       {"the shell receives: -c exec /opt/bbs/bbbs node 1",
        "so it runs exec alone, which starts nothing (/opt/bbs/bbbs node 1 become $0 and its parameters); the line "
        "that works:",
        "+sh -c \"exec /opt/bbs/bbbs node 1\""}},
      {"/bin/sh", '+', "sh -c /opt/bbs/bbbs node 1",
       {"the shell receives: -c /opt/bbs/bbbs node 1",
        "so it runs /opt/bbs/bbbs alone, without node 1 (they become $0 and its parameters); the line that works:",
        "+sh -c \"exec /opt/bbs/bbbs node 1\""}},
      // A line that begins with its command lost the first character to the
      // flag, whatever the interpreter.
      {"/bin/sh", 's', "h -c \"exec /opt/bbs/bbbs node 1\"",
       {"no restart flag: the first character, \"s\", was taken for it (no restart), leaving the command h -c "
        "\"exec /opt/bbs/bbbs node 1\"; the line that works (+ restarts the node, a blank does not):",
        "+sh -c \"exec /opt/bbs/bbbs node 1\""}},
      {"/bin/sh", '/', "opt/bbs/bbbs node 1",
       {"no restart flag: the first character, \"/\", was taken for it (no restart), leaving the command "
        "opt/bbs/bbbs node 1",
        "the shell receives: node 1",
        "so it runs a script called node; the line that works (+ restarts the node, a blank does not):",
        "+sh -c \"exec /opt/bbs/bbbs node 1\""}},
      {"/usr/bin/env", 'x', "yz run", {"no restart flag: the first character, \"x\", was taken for it (no restart), "
                                       "leaving the command yz run; the line that works (+ restarts the node, a blank "
                                       "does not):",
                                       "+xyz run"}},
      // The forms that work, and interpreters that are no shell.
      {"/bin/sh", '+', "sh -c \"exec /opt/bbs/bbbs node 1\"", {}},
      {"/bin/sh", '-', "sh -c \"exec /opt/bbs/bbbs 'node 1'\"", {}},
      {"/bin/sh", ' ', "sh -c \"exec \\\"$0\\\" \\\"$@\\\"\" /opt/bbs/bbbs node 1", {}},
      {"/usr/bin/env", '+', "sh -c 'exec x' node 1", {}},
      {"/bin/sh", '+', "x -e script", {}},
      {"/usr/bin/env", '+', "/opt/bbs/bbbs node 1", {}},
      {"/bin/shell-like", '+', "/opt/bbs/bbbs node 1", {}},
      {"/bin/sh", '+', "   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interpreter + " with " + c.command);
    EXPECT_EQ(start_command_problems(c.interpreter, c.flag, c.command), c.lines);
    // The line that works has nothing left to point out.
    if (!c.lines.empty()) {
      const std::string& works = c.lines.back();
      EXPECT_EQ(start_command_problems(c.interpreter, works[0], works.substr(1)), std::vector<std::string>()) << works;
    }
  }
}

// The line shown as the right form gives the shell the command unchanged,
// as tarnext.cfg's words are split.
TEST(Check, ShellFormKeepsTheCommand) {
  const std::string commands[] = {
      "/opt/bbs/bbbs node 1",
      "\"/opt/my bbs/bbbs\" node 1",
      "echo a\\b",
      "echo \\\"quoted\\\"",
      "echo trailing\\",
      "echo \\\\\"x\"",
      "",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const std::vector<std::string> expected = {"sh", "-c", "exec " + command};
    EXPECT_EQ(platform::split_command_line(shell_form(command)), expected) << shell_form(command);
  }
}

// A BBS for tarn --check, built here byte by byte: bbbscfg4.000 with the
// data and node directories and the node count, one node file per node,
// the node status, user and statistics files, tarnext.cfg, tarntips.txt,
// and a tarn.cfg of seventeen lines that a test changes line by line.
class CheckTree {
 public:
  explicit CheckTree(int nodes = 3) : nodes_(nodes) {
    for (const char* d : {"bbs", "data", "node"}) std::filesystem::create_directory(tmp_.file(d));
    std::string system = text_record(0x000A, tmp_.dir() + "data/") + text_record(0x000E, tmp_.dir() + "node/");
    system += std::string("\x24\x00\x02", 3) + std::string(1, static_cast<char>(nodes)) + std::string(3, '\0');
    testutil::write_file(tmp_.file("bbs/bbbscfg4.000"), system);
    for (int n = 1; n <= nodes; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "bbs/bbbscfg4.%03d", n);
      testutil::write_file(tmp_.file(name), "");
    }
    testutil::write_file(tmp_.file("node/bbbsnode"), std::string(static_cast<std::size_t>(58 * nodes), '\0'));
    testutil::write_file(tmp_.file("data/bbbsuser.dat"), "");
    testutil::write_file(tmp_.file("data/bbbsstat.dat"), std::string(504, '\0'));
    testutil::write_file(tmp_.file("tarnext.cfg"), "");
    testutil::write_file(tmp_.file("tarntips.txt"), "A tip.\n");
    lines_ = {tmp_.dir() + "bbs/", "-", "300", "1000", "1000", "100", "10", "0", "0", "-1", "-1",
              "0", "5", "1", "-1", "0", "lcb.txt"};
  }
  // Setting line `line` (from 1) of tarn.cfg.
  void set(int line, const std::string& value) { lines_[static_cast<std::size_t>(line - 1)] = value; }
  // Lines after the seventeenth.
  void set_after(const std::string& text) { after_ = text; }
  std::string file(const std::string& name) const { return tmp_.file(name); }
  int nodes() const { return nodes_; }

  // tarn --check here: its exit status and output.
  std::pair<int, std::string> check() {
    if (!keep_cfg_) write_cfg();
    testutil::ScopedCwd here(tmp_.dir());
    std::FILE* out = std::tmpfile();
    if (out == nullptr) return {-1, "no temporary file"};
    const int status = run_check(out);
    std::rewind(out);
    std::string text;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, out)) text.append(buf, n);
    std::fclose(out);
    return {status, text};
  }
  // Writes tarn.cfg; the checks after it read it as it then stands.
  void write_cfg() {
    std::string cfg;
    for (const std::string& l : lines_) cfg += l + "\n";
    testutil::write_file(tmp_.file("tarn.cfg"), cfg + after_);
    keep_cfg_ = true;
  }

 private:
  static std::string text_record(std::uint16_t type, const std::string& text) {
    std::string r(3, '\0');
    testutil::store16(r, 0, type);
    r[2] = static_cast<char>(text.size() + 1);
    return r + text + std::string(1, '\0');
  }
  testutil::TempDir tmp_;
  int nodes_;
  std::vector<std::string> lines_;
  std::string after_;
  bool keep_cfg_ = false;
};

// tarn --check over a tarn.cfg whose tip_interval line is `value`.
std::string check_output(const std::string& value) {
  CheckTree tree;
  tree.set(11, value);
  return tree.check().second;
}

TEST(Check, SaysWhatTheTipIntervalReadMeans) {
  struct Case {
    const char* value;
    const char* in_force;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"-1", "-1", {"-1 read: tips are off"}},
      {"-10", "-10", {"-10 read: negative, so tips are off, as with -1"}},
      {"0", "10", {"0 is below 10 seconds: 10 is used", "10 in force: a tip every 10 seconds"}},
      {"9", "10", {"9 is below 10 seconds: 10 is used", "10 in force: a tip every 10 seconds"}},
      {"90", "90", {"90 read: a tip every 90 seconds"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string out = check_output(c.value);
    const std::string indent(25, ' ');
    std::string expected = std::string("    11  tip_interval    ") + c.in_force + "\n";
    for (const std::string& n : c.notes) expected += indent + n + "\n";
    EXPECT_NE(out.find(expected + "    12  tips_local "), std::string::npos) << out;
  }
}

// 0, an empty line and negative values never blank the screen.
TEST(Check, SaysWhatTheSaverTimeoutMeans) {
  struct Case {
    const char* value;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"300", {"300 read: the screen blanks after 300 seconds without a key"}},
      {"0", {"0 read: never blank"}},
      {"", {"empty: 0 is used", "0 read: never blank"}},
      {"-5", {"-5 read: negative, so never blank"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CheckTree tree;
    tree.set(3, c.value);
    const auto [status, out] = tree.check();
    EXPECT_EQ(status, 0) << out;
    std::string expected;
    for (const std::string& n : c.notes) expected += std::string(25, ' ') + n + "\n";
    EXPECT_NE(out.find("saver_timeout   " + std::string(*c.value == '\0' ? "0" : c.value) + "\n" + expected +
                       "     4  node_rate"),
              std::string::npos)
        << out;
  }
}

// A word where a number belongs, or a number with a separator, fails the
// check with the start's message; a number with a unit does not, and the
// corrections are named.
TEST(Check, RefusesTheNumberLinesAStartRefuses) {
  struct Case {
    int line;
    const char* value;
    int status;
    std::vector<std::string> parts;  // in the output
  };
  const Case cases[] = {
      {11, "two minutes", 1,
       {"refused: text but no digits (a start would read 0)",
        "ERROR: tarn.cfg line 11, tip_interval, holds \"two minutes\": text but no digits. Read as 0, it would "
        "mean a tip every 10 seconds.\n",
        "A start would fail.\n"}},
      {6, "1,000", 1,
       {"ERROR: tarn.cfg line 6, lc_entries, holds \"1,000\": a \",\" between digits. Read as 1, it would mean "
        "only the last call kept in tarnlcu.dat.\n",
        "A start would fail.\n"}},
      {4, "100 ms", 0, {"A start would succeed.\n"}},
      {14, "5", 0, {"5 is outside 0 to 2: 0 is used", "A start would succeed.\n"}},
      {9, "7", 0, {"7 is outside 0 to 3: 0 is used", "A start would succeed.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CheckTree tree;
    tree.set(c.line, c.value);
    const auto [status, out] = tree.check();
    EXPECT_EQ(status, c.status) << out;
    for (const std::string& part : c.parts) EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
  }
}

// Warnings that leave the start to go ahead: an own_node that is no node of
// the BBS, tips on without their file, a missing node status, user or
// statistics file; each named with what the console does.
TEST(Check, WarnsOfWhatStartsButCannotWork) {
  struct Case {
    const char* what;
    std::function<void(CheckTree&)> change;
    std::vector<std::string> warnings;  // each a line of the warnings
  };
  const auto drop = [](CheckTree& t, const std::string& name) { std::filesystem::remove(t.file(name)); };
  const Case cases[] = {
      {"all there", [](CheckTree&) {}, {}},
      {"own_node beyond the nodes", [](CheckTree& t) { t.set(10, "5"); },
       {"own_node 5 is beyond the BBS's 3 nodes: the node person waits for messages in bbbsmsg.5, has no row on "
        "the main screen, and shows on the BBS's node list only if bbbsnode has a record for node 5"}},
      {"own_node 0", [](CheckTree& t) { t.set(10, "0"); },
       {"own_node 0 is no node (the BBS's nodes are 1 to 3): the node person waits for messages in bbbsmsg.0 and "
        "is shown on no node"}},
      {"own_node on a node", [](CheckTree& t) { t.set(10, "3"); }, {}},
      {"tips on without their file",
       [&](CheckTree& t) {
         t.set(11, "60");
         drop(t, "tarntips.txt");
       },
       {"%/tarntips.txt is missing while tips are on (tip_interval 60): no tip is sent until it is there"}},
      {"tips off without their file",
       [&](CheckTree& t) {
         t.set(11, "-1");
         drop(t, "tarntips.txt");
       },
       {}},
      {"no node status file", [&](CheckTree& t) { drop(t, "node/bbbsnode"); },
       {"the node status file %/node/bbbsnode is missing: every node shows \"Nobody\", and no call, run state or "
        "restart is seen until it is there"}},
      {"no user file", [&](CheckTree& t) { drop(t, "data/bbbsuser.dat"); },
       {"the user file %/data/bbbsuser.dat is missing: no call is recorded in the last callers or the bulletin, "
        "each login and logout shows \"ERROR: %/data/bbbsuser.dat not found!\", and the user sheets find nobody"}},
      {"a directory for the statistics file",
       [&](CheckTree& t) {
         drop(t, "data/bbbsstat.dat");
         std::filesystem::create_directory(t.file("data/bbbsstat.dat"));
       },
       {"the statistics file %/data/bbbsstat.dat is not a plain file: the status line counts 0 calls and "
        "messages, and u shows nothing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckTree tree;
    c.change(tree);
    const auto [status, out] = tree.check();
    EXPECT_EQ(status, 0) << out;
    std::string expected = c.warnings.empty() ? "" : "\nWarnings (a start goes ahead):\n";
    const std::string top = tree.file("");
    for (std::string w : c.warnings) {
      for (std::size_t at; (at = w.find("%/")) != std::string::npos;) w.replace(at, 2, top);
      expected += "  " + w + "\n";
    }
    // After the node changes line and the watched directories below it.
    std::size_t from = out.find("  node changes ");
    ASSERT_NE(from, std::string::npos) << out;
    from = out.find('\n', from) + 1;
    while (out.compare(from, 18, std::string(18, ' ')) == 0) from = out.find('\n', from) + 1;
    const std::size_t to = out.find("\nStart commands from");
    EXPECT_EQ(out.substr(from, to - from), expected) << out;
  }
}

// --check refuses a tarn.cfg or tarnext.cfg that others may write as a
// start does, with the same message.
TEST(Check, RefusesConfigurationOthersMayWrite) {
  for (const char* name : {"tarn.cfg", "tarnext.cfg"}) {
    SCOPED_TRACE(name);
    CheckTree tree;
    tree.write_cfg();
    ::chmod(tree.file(name).c_str(), 0662);
    const auto [status, out] = tree.check();
    EXPECT_EQ(status, 1) << out;
    const std::string refusal = "\nERROR: " + tree.file(name) + " is not used: anyone may write it (mode 0662).\n";
    EXPECT_NE(out.find(refusal), std::string::npos) << out;
    EXPECT_NE(out.find("A start would fail.\n"), std::string::npos) << out;
    // Nothing of an untrusted tarn.cfg is shown.
    EXPECT_EQ(out.find("Settings from") == std::string::npos, std::string(name) == "tarn.cfg") << out;
  }
}

// --list without the node status file says why it cannot list, and what
// the console would show.
TEST(List, SaysWhyItCannotReadTheNodeStatusFile) {
  CheckTree tree;
  tree.write_cfg();
  std::filesystem::remove(tree.file("node/bbbsnode"));
  testutil::ScopedCwd here(tree.file(""));
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(err), STDERR_FILENO);
  const int status = run_list(stdout, false);
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::rewind(err);
  std::string text;
  char buf[1024];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, err)) text.append(buf, n);
  std::fclose(err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(text, "tarn: the node status file " + tree.file("node/bbbsnode") +
                      " is missing: every node shows \"Nobody\", and no call, run state or restart is seen until it "
                      "is there\n");
}

// The settings after the seventeenth line: each named one with its line
// and value, the ones not named at their defaults, and a warning with the
// line number for an unknown name.
TEST(Check, NamesEverySettingByNameAndWarnsOfUnknownOnes) {
  CheckTree tree;
  tree.set(11, "-1");
  tree.set_after("# alerts\nalert_command = mail -s tarn sysop\nsyslog = 1\nsylog = 1\nstatus_names = 2\n");
  const std::string out = tree.check().second;
  const std::string indent(25, ' ');
  for (const std::string& line :
       {std::string("    19  alert_command   \"mail -s tarn sysop\"\n"), std::string("     -  alert_restarts  3\n"),
        std::string("     -  alert_free_mb   0 (free space is not watched)\n"),
        std::string("     -  alert_quiet     15\n"), std::string("    20  syslog          1 (on)\n"),
        std::string("     -  status_json     (none: not written)\n"),
        std::string("     -  status_html     (none: not written)\n"),
        std::string("    22  status_names    1 (names and nicks)\n" + indent + "2 is outside 0 to 1: 1 is used\n"),
        std::string("     -  metrics_file    (none: not written)\n"),
        std::string("  warning: line 21: unknown setting \"sylog\": ignored\n")}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
  }
}

}  // namespace
}  // namespace tarn
