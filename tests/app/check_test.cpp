#include "app/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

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
      // The forms that work, and interpreters that are no shell.
      {"/bin/sh", '+', "sh -c \"exec /opt/bbs/bbbs node 1\"", {}},
      {"/bin/sh", '+', "x -e script", {}},
      {"/usr/bin/env", '+', "/opt/bbs/bbbs node 1", {}},
      {"/bin/shell-like", '+', "/opt/bbs/bbbs node 1", {}},
      {"/bin/sh", '+', "   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interpreter + " with " + c.command);
    EXPECT_EQ(start_command_problems(c.interpreter, c.flag, c.command), c.lines);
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

// tarn --check over a tarn.cfg whose tip_interval line is `value`; the rest
// of the output (a BBS that is not there) does not matter here.
std::string check_output(const testutil::TempDir& dir, const std::string& value, const std::string& after = "") {
  std::string cfg =
      dir.dir() + "bbs/\n-\n300\n1000\n1000\n100\n10\n0\n0\n-1\n" + value + "\n0\n5\n1\n-1\n0\nlcb.txt\n" + after;
  testutil::write_file(dir.file("tarn.cfg"), cfg);
  testutil::ScopedCwd here(dir.dir());
  std::FILE* out = std::tmpfile();
  if (out == nullptr) return "";
  run_check(out);
  std::rewind(out);
  std::string text;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, out)) text.append(buf, n);
  std::fclose(out);
  return text;
}

TEST(Check, SaysWhatTheTipIntervalReadMeans) {
  struct Case {
    const char* value;
    const char* in_force;
    const char* note;
  };
  const Case cases[] = {
      {"-1", "-1", "-1 read: tips are off"},
      {"-10", "-10", "-10 read: negative, so tips are off, as with -1"},
      {"0", "0", "0 read: the tips follow each other without a pause"},
      {"90", "90", "90 read: a tip every 90 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    testutil::TempDir dir;
    const std::string out = check_output(dir, c.value);
    const std::string indent(25, ' ');
    const std::string expected =
        std::string("    11  tip_interval    ") + c.in_force + "\n" + indent + c.note + "\n    12  tips_local ";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
  }
}

// The settings after the seventeenth line: each named one with its line
// and value, the ones not named at their defaults, and a warning with the
// line number for an unknown name.
TEST(Check, NamesEverySettingByNameAndWarnsOfUnknownOnes) {
  testutil::TempDir dir;
  const std::string out = check_output(dir, "-1",
                                       "# alerts\nalert_command = mail -s tarn sysop\nsyslog = 1\nsylog = 1\n"
                                       "status_names = 2\n");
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
