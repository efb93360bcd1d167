#include "monitor/run_state.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "lastcallers/lc_fixture.h"

namespace tarn {
namespace {

TEST(ParseStartCommands, NodeLines) {
  struct Node {
    std::string command;
    int restart;
  };
  struct Case {
    const char* what;
    int node_count;
    std::string text;
    std::vector<Node> nodes;  // nodes 1, 2, ...
  };
  const std::string long_command(600, 'c');
  const Case cases[] = {
      {"comment, flag, no command, command without restart", 3,
       "# node commands\n+run node1\n-\n-run node3\n",
       {{"run node1", 1}, {"-", 0}, {"run node3", 0}}},
      {"a flag alone gives no command", 2, "+\n*cmd\n", {{"-", 1}, {"cmd", 0}}},
      {"fewer lines than nodes, ending with a line feed", 4, "+a\n+b\n", {{"a", 1}, {"b", 1}, {"-", 0}, {"", 0}}},
      {"fewer lines than nodes, no final line feed", 4, "+a\n+b", {{"a", 1}, {"b", 1}, {"", 0}, {"", 0}}},
      {"reading stops after node_count", 1, "+a\n+b\n", {{"a", 1}, {"", 0}}},
      {"a long command is cut, the rest of its line dropped", 2, "+" + long_command + "\n+next\n",
       {{long_command.substr(0, 512), 1}, {"next", 1}}},
      {"an empty line is a flag: the next line becomes its command", 2, "\n+b\n", {{"+b", 0}, {"-", 0}}},
      {"a final comment without a line feed", 2, "+a\n#x", {{"a", 1}, {"", 0}}},
      // Every use of a command reads it up to its first NUL.
      {"a command ends at its first NUL", 2, std::string("+run\0 x\n\0\0b\n", 12), {{"run", 1}, {"-", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    System sys;
    sys.bbbs.node_count = c.node_count;
    sys.start_commands[5].start_command = "stale";
    parse_start_commands(sys, c.text);
    for (std::size_t i = 0; i < c.nodes.size(); ++i) {
      EXPECT_EQ(sys.start_commands[i + 1].start_command, c.nodes[i].command) << "node " << i + 1;
      EXPECT_EQ(sys.nodes[i + 1].restart_enabled, c.nodes[i].restart) << "node " << i + 1;
    }
    EXPECT_EQ(sys.start_commands[5].start_command, "");
  }
}

// Restores an environment variable at the end of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// Its commands run as the console's user: a tarnext.cfg that others may
// write is not read.
TEST(LoadStartCommands, RefusesAFileOthersMayWrite) {
  lctest::Fixture f;
  testutil::TempDir here;
  f.sys.bbbs.node_count = 1;
  f.sys.config.bbs_dir = here.dir();
  testutil::write_file(here.file("tarnext.cfg"), "+sh -c \"exec evil\"\n");
  for (const unsigned mode : {0644u, 0646u}) {
    SCOPED_TRACE(mode);
    ::chmod(here.file("tarnext.cfg").c_str(), mode);
    testutil::ScopedCwd cwd(here.dir());
    std::string error;
    EXPECT_EQ(load_start_commands(f.sys, error), mode == 0644u) << error;
    if (mode == 0644u) continue;
    EXPECT_EQ(error, "\nERROR: " + here.file("tarnext.cfg") +
                         " is not used: anyone may write it (mode 0646).\nOnly its owner and root may write it or the "
                         "directories it lies in, and it must belong to the console's user, root or the owner of the "
                         "BBS directory.\n\n");
  }
}

// Root's console along a PATH with another user's tarnext.cfg: refused in a
// directory anyone may write, and from a user who is not the BBS's owner;
// the BBS's owner's own file, in a directory of theirs, is read.
TEST(LoadStartCommands, RefusesAnotherUsersFileAlongPath) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root (chown)";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "this machine has no user nobody to give files to";
  const std::string who = "nobody (" + std::to_string(nobody->pw_uid) + ")";
  lctest::Fixture f;
  testutil::TempDir top;
  f.sys.bbbs.node_count = 1;
  std::filesystem::create_directory(top.file("bin"));
  std::filesystem::create_directory(top.file("bbs"));
  std::filesystem::create_directory(top.file("cwd"));
  testutil::write_file(top.file("bin/tarnext.cfg"), "+sh -c \"exec evil\"\n");
  ASSERT_EQ(::chown(top.file("bin/tarnext.cfg").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ::chmod(top.file("bin/tarnext.cfg").c_str(), 0644);
  struct Case {
    const char* what;
    unsigned bin_mode;
    bool bbs_of_nobody;
    std::string reasons;  // "" when it is read
  };
  const std::string not_allowed = "it belongs to " + who +
                                  ", who is none of the console's user, root and the BBS directory's owner (root (0))";
  const Case cases[] = {
      {"in a directory anyone may write", 0777, false,
       "anyone may write the directory " + top.file("bin") +
           " (mode 0777, no sticky bit) and put another file in its place; " + not_allowed},
      {"from a user who is not the BBS's owner", 0755, false, not_allowed},
      {"from the BBS's owner, in a directory of theirs", 0755, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::chmod(top.file("bin").c_str(), c.bin_mode);
    ASSERT_EQ(::chown(top.file("bin").c_str(), c.bbs_of_nobody ? nobody->pw_uid : 0, 0), 0);
    ASSERT_EQ(::chown(top.file("bbs").c_str(), c.bbs_of_nobody ? nobody->pw_uid : 0, 0), 0);
    f.sys.config.bbs_dir = top.file("bbs") + "/";
    testutil::ScopedCwd cwd(top.file("cwd"));
    ScopedEnv path("PATH", top.file("bin").c_str());
    std::string error;
    EXPECT_EQ(load_start_commands(f.sys, error), c.reasons.empty()) << error;
    if (c.reasons.empty()) {
      EXPECT_EQ(f.sys.start_commands[1].start_command, "sh -c \"exec evil\"");
      continue;
    }
    EXPECT_EQ(error.substr(0, error.find(".\nOnly")), "\nERROR: " + top.file("bin/tarnext.cfg") + " is not used: " + c.reasons);
  }
}

TEST(LoadStartCommands, FindsTheFileAndTheInterpreter) {
  lctest::Fixture f;
  testutil::TempDir elsewhere;
  testutil::TempDir empty;
  f.sys.bbbs.node_count = 2;
  testutil::write_file(elsewhere.file("tarnext.cfg"), "# text mode\r\n+first node\r\n-second\r\n");
  {
    testutil::ScopedCwd cwd(empty.dir());
    ScopedEnv path("PATH", elsewhere.dir().c_str());
    ScopedEnv interpreter("COMSPEC", nullptr);
    std::string error;
    ASSERT_TRUE(load_start_commands(f.sys, error));
    EXPECT_EQ(f.sys.start_commands[1].start_command, "first node");
    EXPECT_EQ(f.sys.start_commands[2].start_command, "second");
    EXPECT_EQ(f.sys.nodes[1].restart_enabled, 1);
    EXPECT_EQ(f.sys.command_interpreter, "/bin/sh");
  }
  {
    // The current directory comes first.
    testutil::write_file(empty.file("tarnext.cfg"), "+here\n");
    testutil::ScopedCwd cwd(empty.dir());
    ScopedEnv path("PATH", elsewhere.dir().c_str());
    ScopedEnv interpreter("COMSPEC", "/usr/bin/env");
    std::string error;
    ASSERT_TRUE(load_start_commands(f.sys, error));
    EXPECT_EQ(f.sys.start_commands[1].start_command, "here");
    EXPECT_EQ(f.sys.command_interpreter, "/usr/bin/env");
  }
  {
    testutil::ScopedCwd cwd(f.tmp.dir());
    ScopedEnv path("PATH", f.tmp.dir().c_str());
    ScopedEnv interpreter("COMSPEC", "");
    std::string error;
    EXPECT_FALSE(load_start_commands(f.sys, error));
    EXPECT_EQ(error,
              "\nERROR: tarnext.cfg not found! It must either be in the current directory or in a directory "
              "pointed by the PATH environment variable.\n\n");
    EXPECT_EQ(f.sys.command_interpreter, "/bin/sh");
  }
}

TEST(ProbeRunState, MarkerContents) {
  const std::string live = std::to_string(getpid());
  const std::string dead = std::to_string(lctest::dead_pid());
  struct Case {
    const char* what;
    const char* marker;  // nullptr: no marker
    std::string text;
    RunState expected;
  };
  const Case cases[] = {
      {"no marker", nullptr, "", RunState::NotRunning},
      {"a live process", "", live, RunState::Running},
      {"a live process, CR LF after it", "", live + "\r\n", RunState::Running},
      {"blanks before, text after", "", "  " + live + "abc", RunState::Running},
      {"a process that has ended", "", dead, RunState::Down},
      {"empty", "", "", RunState::Down},
      {"no digits", "", "abc", RunState::Down},
      {"zero", "", "0", RunState::Down},
      {"negative", "", "-1", RunState::Down},
      {"a process of another user exists", "", "1", RunState::Running},
      {"only the first 11 bytes count", "", "000000000001", RunState::Down},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lctest::Fixture f;
    if (c.marker != nullptr) f.marker(7, c.text);
    EXPECT_EQ(probe_run_state(f.sys, 7), c.expected);
  }
}

struct ConsoleFixture : lctest::Fixture {
  ConsoleFixture() : con(term) {
    sys.console = &con;
    con.lock = &sys.screen_lock;
  }
  // Whether the last screen shown to the operator holds the text.
  bool shown(const std::string& text) const {
    // A text longer than the window's row goes on in the row below it.
    std::string interiors;
    for (int y = 0; y < term.last_presented.height(); ++y) {
      if (term.last_presented.row_text(y).find(text) != std::string::npos) return true;
      interiors += term.last_presented.row_text(y).substr(5, 71);
    }
    return interiors.find(text) != std::string::npos;
  }
  console::HeadlessTerminal term;
  console::Console con;
};

TEST(StartNode, RefusalsAndStarts) {
  struct Case {
    const char* what;
    int node;  // -1: asked for
    const char* keys;
    const char* marker;  // "live", "dead" or nullptr
    std::string command;
    std::string message;  // "" when none; %s: the interpreter
    std::string logged;   // "" when nothing; %s: the interpreter
    std::string interpreter = "/bin/true";  // a name without "/": in the fixture's directory
  };
  const std::string no_command = "No command string for this node! Check tarnext.cfg";
  const std::string failed = "Node 2 could not be started: ";
  const Case cases[] = {
      {"a running node", 2, "x", "live", "x -c true", "This node is already running!", ""},
      {"a node with the no-command mark", 2, "x", nullptr, "-x -c true", no_command, ""},
      {"a node without a line", 2, "x", nullptr, "", no_command, ""},
      {"a number without a node slot", -1, "50\rx", nullptr, "x -c true", no_command, ""},
      {"Esc at the node prompt", -1, "2\x1b", nullptr, "x -c true", "", ""},
      {"a node found down, asked for", -1, "2\r", "dead", "x -c true", "", "Node 2 started."},
      {"a node not running", 2, "", nullptr, "x -c true", "", "Node 2 started."},
      // A start that cannot run is told as a failure, in the log and in a
      // window, never as a start.
      {"an interpreter that does not exist", 2, "x", nullptr, "x -c true", failed + "%s: No such file or directory.",
       failed + "%s: No such file or directory.", "missing-sh"},
      {"an interpreter that is a directory", 2, "x", nullptr, "x -c true", failed + "%s: Permission denied.",
       failed + "%s: Permission denied.", "."},
      {"a command of blanks alone", 2, "x", nullptr, "   ", failed + "its command has no words.",
       failed + "its command has no words."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleFixture f;
    f.sys.command_interpreter = c.interpreter[0] == '/' ? c.interpreter : f.path(c.interpreter);
    auto filled = [&](std::string text) {
      const std::size_t at = text.find("%s");
      if (at != std::string::npos) text.replace(at, 2, f.sys.command_interpreter);
      return text;
    };
    f.sys.start_commands[2].start_command = c.command;
    if (c.marker != nullptr) {
      f.marker(2, std::string(c.marker) == "live" ? std::to_string(getpid()) : std::to_string(lctest::dead_pid()));
    }
    f.term.push_keys(c.keys);
    // The fixture holds the screen lock, as a key command does.
    start_node(f.sys, c.node);
    EXPECT_EQ(f.term.pending_keys(), 0u);
    if (!c.message.empty()) {
      EXPECT_TRUE(f.shown(filled(c.message))) << filled(c.message);
    }
    EXPECT_EQ(f.log(), c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{filled(c.logged)});
  }
}

// A start from the monitor thread that fails waits in the queue for the
// console, which shows it after its next key.
TEST(StartNode, FailureFromAWorkerIsQueuedForTheOperator) {
  ConsoleFixture f;
  f.sys.command_interpreter = f.path("missing-sh");
  f.sys.start_commands[1].start_command = "x -c true";
  f.con.waits_release = std::this_thread::get_id();
  const std::string line = "Node 1 could not be started: " + f.sys.command_interpreter + ": No such file or directory.";
  f.sys.screen_lock.unlock();
  std::thread worker([&] {
    // The monitor holds the lock for its whole scan.
    f.sys.screen_lock.lock();
    start_node(f.sys, 1);
    f.sys.screen_lock.unlock();
  });
  worker.join();
  f.sys.screen_lock.lock();
  ASSERT_EQ(f.sys.operator_messages.size(), 1u);
  EXPECT_EQ(f.sys.operator_messages[0].text, line);
  EXPECT_TRUE(f.sys.operator_messages[0].window);
  EXPECT_EQ(f.log(), std::vector<std::string>{line});
}

// The first word fills the program-name slot; a quoted stretch with blanks
// arrives as one parameter; the started process is not our child.
TEST(StartNode, RunsTheCommandThroughTheInterpreter) {
  lctest::Fixture f;
  f.sys.command_interpreter = "/bin/sh";
  const std::string out = f.path("args");
  f.sys.start_commands[3].start_command =
      "dummy -c \"echo \\\"$0|$1\\\" > " + out + ".tmp && mv " + out + ".tmp " + out + "\" zero \"two  words\"";
  // The fixture holds the screen lock, as a key command does.
  start_node(f.sys, 3);
  for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(f.read("args"), "zero|two  words\n");
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace tarn
