#include "app/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace tarn
