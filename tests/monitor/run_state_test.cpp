#include "monitor/run_state.h"

#include "core/events.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "lastcallers/lc_fixture.h"
#include "platform/process.h"

namespace tarn {
namespace {

// Each node takes one line that is not a comment: its first character is the flag, where only "+"
// enables restarts, and the rest is the command. A flag with nothing after it stores "-", while a
// node the text never reaches keeps "". In "+a\n+b\n" with four nodes, the end after the last line
// feed still counts as an empty line for node 3, which gets "-", and node 4 gets "".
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
  // The case with NULs passes its length of 12 explicitly, since a string built from the bare
  // literal would stop at "+run". Its second line has a NUL as flag and another NUL first in the
  // command, so the command is empty and becomes "-".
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
    // No case has more than four nodes, so slot 5 is never filled from the text. It must still
    // come out empty: parsing clears commands left from an earlier load.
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
  // A null value unsets the variable, which is different from setting it to "". The old value is
  // copied before the change because the pointer from getenv may not survive setenv. The name is
  // kept as a pointer only, so it must outlive the object, as a literal does.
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
  // Tells a variable that was unset from one that was empty, so that the destructor puts back the
  // right one of the two.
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

// The three blocks share one System and run in order: each must overwrite what the one before it
// loaded.
TEST(LoadStartCommands, FindsTheFileAndTheInterpreter) {
  lctest::Fixture f;
  testutil::TempDir elsewhere;
  testutil::TempDir empty;
  f.sys.bbbs.node_count = 2;
  // The lines end in CR LF, yet the commands are expected without the CR.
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
    // Neither the current directory nor PATH leads to a tarnext.cfg here. The interpreter is
    // settled even so: it held "/usr/bin/env" from the block above, and an empty COMSPEC counts
    // like an unset one.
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
    // Only null or not null matters here; what goes into the marker is the text field.
    const char* marker;  // nullptr: no marker
    std::string text;
    RunState expected;
  };
  // A marker that exists but names no live process means Down, never NotRunning. The last case has
  // twelve characters: its first eleven are all zeros and give process 0, while reading the
  // twelfth would give process 1, which is alive. Process 1 also stands for one that an ordinary
  // user may not signal but that must count as running.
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

// A child that waits to be killed, killed and reaped when this goes; its
// start in calendar time as the probe reckons it now (has_start: whether
// its start could be read).
struct WaitingProcess {
  WaitingProcess() : pid(fork()) {
    if (pid == 0) {
      for (;;) pause();
    }
    double since_boot = 0;
    has_start = pid > 0 && platform::process_start_since_boot(pid, since_boot);
    started = platform::boot_time_now() + since_boot;
  }
  ~WaitingProcess() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  WaitingProcess(const WaitingProcess&) = delete;
  WaitingProcess& operator=(const WaitingProcess&) = delete;
  const pid_t pid;
  bool has_start = false;
  double started = 0;
};

// Sets the last change of a file to `seconds` (calendar time).
void set_changed(const std::string& path, double seconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((seconds - static_cast<double>(times[0].tv_sec)) * 1e9);
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A process whose ID a crashed node's marker still holds is no node: it
// started after the marker was written. The comparison allows 2 s.
TEST(ProbeRunState, AProcessStartedAfterItsMarkerIsNoNode) {
  struct Case {
    const char* what;
    double changed;  // the marker's last change, seconds after the process start
    RunState expected;
  };
  const Case cases[] = {
      {"written a minute before the process started", -60, RunState::Down},
      {"written 3 s before", -3, RunState::Down},
      {"written 1 s before: within the slack", -1, RunState::Running},
      {"written after the start, as a node writes it", 0.5, RunState::Running},
  };
  const WaitingProcess child;
  ASSERT_TRUE(child.has_start);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lctest::Fixture f;
    f.marker(4, std::to_string(child.pid));
    set_changed(f.path("bbbsrun.4"), child.started + c.changed);
    EXPECT_EQ(probe_run_state(f.sys, 4), c.expected);
  }
}

// The boot time is read at each comparison, and a clock stepped while the
// console runs moves it. Neither a step forward (a marker written before it
// would look a step older than the process's start as now reckoned) nor
// one back makes a live node Down. A reused ID is still found after a step
// forward; after a step back it may pass for the node until the reuser
// ends, the safe side of the two.
TEST(ProbeRunState, AClockStepLeavesLiveNodesRunning) {
  struct Case {
    const char* what;
    double step;  // seconds the clock moves after the first probe
    RunState reused_after;
  };
  const Case cases[] = {
      {"a step forward of an hour", 3600, RunState::Down},
      {"a step forward of 10 s", 10, RunState::Down},
      {"a step back of an hour", -3600, RunState::Running},
  };
  const WaitingProcess node;
  ASSERT_TRUE(node.has_start);
  const double started = node.started;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lctest::Fixture f;
    double boot = platform::boot_time_now();
    int reads = 0;
    f.sys.boot_time = [&] {
      ++reads;
      return boot;
    };
    // Node 1 wrote its marker just after it started; node 2's marker is a
    // minute older than the process that now has its ID.
    f.marker(1, std::to_string(node.pid));
    set_changed(f.path("bbbsrun.1"), started + 0.2);
    f.marker(2, std::to_string(node.pid));
    set_changed(f.path("bbbsrun.2"), started - 60);
    EXPECT_EQ(probe_run_state(f.sys, 1), RunState::Running);
    EXPECT_EQ(probe_run_state(f.sys, 2), RunState::Down);
    boot += c.step;
    EXPECT_EQ(probe_run_state(f.sys, 1), RunState::Running);
    EXPECT_EQ(probe_run_state(f.sys, 2), c.reused_after);
    // A node started after the step writes its marker by the new clock.
    set_changed(f.path("bbbsrun.1"), started + c.step + 0.2);
    EXPECT_EQ(probe_run_state(f.sys, 1), RunState::Running);
    EXPECT_EQ(reads, 5) << "the boot time is read for each comparison";
  }
}

// The terminal is declared before the console because members are built in that order and the
// console is constructed on it.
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
      // Columns 5 to 75 are joined without the frame or any separator, so a text broken at the end
      // of one row reads on unbroken into the next.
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
      {"a number without a node slot", 50, "x", nullptr, "x -c true", no_command, ""},
      {"a negative number", -1, "x", nullptr, "x -c true", no_command, ""},
      {"a node found down", 2, "", "dead", "x -c true", "", "Node 2 started."},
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
  // Makes this thread the console's own, so a start from any other thread has to queue its message
  // instead of opening a window and waiting for a key.
  f.con.waits_release = std::this_thread::get_id();
  const std::string line = "Node 1 could not be started: " + f.sys.command_interpreter + ": No such file or directory.";
  // The fixture starts out holding the lock. Were it kept here, the worker would block on it and
  // the join would never return.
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
  EXPECT_TRUE(testutil::no_child_left());
}

// Waits up to 20 s for node n's start report, as the monitor would hear it.
bool start_end_heard(System& sys, int n) {
  struct pollfd p {sys.monitor->node_starts[static_cast<std::size_t>(n)].end_report, POLLIN, 0};
  return p.fd >= 0 && poll(&p, 1, 20000) == 1;
}

// Each start writes the node's output into tarnout.N beside tarn.cfg,
// emptied first; a command that ends within the watch is a failed start:
// logged with its time and status and shown with the end of its output.
TEST(StartNode, ACommandThatEndsEarlyIsAFailedStart) {
  struct Case {
    const char* what;
    std::string command;
    std::string status;  // in the line
    std::string output;  // the file
    std::string shown;   // after the line in the window ("" for none)
  };
  const Case cases[] = {
      {"an exit with output", "sh -c \"echo starting; echo 'bbbs: not found' >&2; exit 3\"", "3",
       "starting\nbbbs: not found\n", ": starting | bbbs: not found"},
      {"control bytes in the output become blanks", "sh -c \"printf 'a\\033[2Jb\\r\\n\\n  \\n'; exit 1\"", "1",
       "a\033[2Jb\r\n\n  \n", ": a [2Jb "},
      {"a kill by a signal counts as the shell counts it", "sh -c \"kill -9 $$\"", "137", "", ""},
      {"an end with status 0 is early all the same", "sh -c true", "0", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleFixture f;
    f.sys.command_interpreter = "/bin/sh";
    f.sys.start_watch_ms = 10000;
    f.sys.start_commands[2].start_command = c.command;
    f.write("tarnout.2", "the output of an earlier start\n");
    // A worker's start, so that its messages queue for the console.
    f.con.waits_release = std::this_thread::get_id();
    f.sys.console = nullptr;
    // The alerts and the metrics hear of the failed start once.
    std::vector<std::string> failed;
    f.sys.event_sink = [&](const Event& e) {
      if (e.kind == EventKind::StartFailed) failed.push_back(std::to_string(e.node) + " " + e.text);
    };
    ASSERT_TRUE(start_node(f.sys, 2));
    ASSERT_TRUE(start_end_heard(f.sys, 2)) << "no report within 20 s";
    hear_start_ends(f.sys);
    EXPECT_EQ(f.sys.monitor->node_starts[2].end_report, -1);
    EXPECT_EQ(f.read("tarnout.2"), c.output);
    const std::vector<std::string> log = f.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "Node 2 started.");
    const std::regex line("Node 2's start command ended after [0-9]\\.[0-9] s with status " + c.status);
    EXPECT_TRUE(std::regex_match(log[1], line)) << log[1];
    ASSERT_EQ(f.sys.operator_messages.size(), 1u);
    EXPECT_EQ(f.sys.operator_messages[0].text, log[1] + c.shown);
    // Heard once.
    hear_start_ends(f.sys);
    EXPECT_EQ(f.log().size(), 2u);
    EXPECT_EQ(failed, std::vector<std::string>{"2 " + log[1]});
  }
}

// A command that is still running when the watch ends is no failure; a
// start made while an earlier one is still watched lets the earlier go.
TEST(StartNode, ACommandThatRunsOnIsNoFailure) {
  lctest::Fixture f;
  f.sys.command_interpreter = "/bin/sh";
  f.sys.start_watch_ms = 300;
  const std::string pid_file = f.path("pid");
  f.sys.start_commands[1].start_command = "sh -c \"echo $$ > " + pid_file + "; echo serving; exec sleep 30\"";
  ASSERT_TRUE(start_node(f.sys, 1));
  ASSERT_TRUE(start_end_heard(f.sys, 1)) << "the watch did not end within 20 s";
  hear_start_ends(f.sys);
  EXPECT_EQ(f.sys.monitor->node_starts[1].end_report, -1);
  EXPECT_EQ(f.log(), std::vector<std::string>{"Node 1 started."});
  EXPECT_TRUE(f.sys.operator_messages.empty());
  std::string pid;
  for (int i = 0; i < 2000 && (pid = f.read("pid")).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(pid.empty());
  kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
  EXPECT_EQ(f.read("tarnout.1"), "serving\n");

  f.sys.start_watch_ms = 20000;
  f.sys.start_commands[1].start_command = "sh -c \"exec sleep 30\"";
  ASSERT_TRUE(start_node(f.sys, 1));
  const int first = f.sys.monitor->node_starts[1].end_report;
  ASSERT_GE(first, 0);
  f.sys.start_commands[1].start_command = "sh -c true";
  ASSERT_TRUE(start_node(f.sys, 1));
  EXPECT_NE(fcntl(first, F_GETFD), 0) << "the first start's report stays open";
}

// Under systemd each node starts through systemd-run in a scope of its own;
// the interpreter then runs in the same process, so its output and its end
// are still the start's. A stand-in systemd-run on PATH records its
// arguments and runs the command after "--".
// A stand-in systemd-run first on PATH through which node 3's starts go:
// it runs `record` (a line of shell, the stand-in's words in "$@"), then
// the command after "--".
struct StandInScopes {
  StandInScopes(ConsoleFixture& f, const std::string& record) : path("PATH", (bin.dir() + ":/usr/bin:/bin").c_str()) {
    testutil::write_file(bin.file("systemd-run"), "#!/bin/sh\n" + record +
                                                      "\n"
                                                      "while [ \"$1\" != -- ]; do shift; done; shift\n"
                                                      "exec \"$@\"\n");
    chmod(bin.file("systemd-run").c_str(), 0755);
    f.sys.scope_runner = {platform::find_program("systemd-run")};
    f.sys.command_interpreter = "/bin/sh";
    f.sys.start_watch_ms = 10000;
    f.con.waits_release = std::this_thread::get_id();
    f.sys.console = nullptr;
  }
  testutil::TempDir bin;
  ScopedEnv path;
};

TEST(StartNode, UnderSystemdEachNodeGetsAScopeOfItsOwn) {
  ConsoleFixture f;
  const std::string args = f.path("scope-args");
  StandInScopes scopes(f, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + args + ".tmp && mv " + args + ".tmp " +
                              args);
  ASSERT_EQ(f.sys.scope_runner.front(), scopes.bin.file("systemd-run"));
  f.sys.start_commands[3].start_command = "dummy -c \"echo \\\"$0|$1\\\"; exit 4\" zero \"two  words\"";
  ASSERT_TRUE(start_node(f.sys, 3));
  ASSERT_TRUE(start_end_heard(f.sys, 3)) << "no report within 20 s";
  hear_start_ends(f.sys);
  std::vector<std::string> got;
  {
    std::istringstream in(f.read("scope-args"));
    for (std::string l; std::getline(in, l);) got.push_back(l);
  }
  ASSERT_EQ(got.size(), 12u) << f.read("scope-args");
  EXPECT_EQ(got[0], "--scope");
  EXPECT_TRUE(std::regex_match(got[1], std::regex("--unit=tarn-node-3-[0-9]+\\.scope"))) << got[1];
  EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()),
            (std::vector<std::string>{"--collect", "--quiet", "--no-ask-password", "--description=Tarn/2 node 3", "--",
                                      "/bin/sh", "-c", "echo \"$0|$1\"; exit 4", "zero", "two  words"}));
  EXPECT_EQ(f.read("tarnout.3"), "zero|two  words\n");
  ASSERT_EQ(f.log().size(), 2u);
  EXPECT_TRUE(std::regex_match(f.log()[1], std::regex("Node 3's start command ended after .* with status 4"))) << f.log()[1];

  // The package's polkit rule lets the service's user start exactly such
  // scopes: its pattern (a JavaScript regular expression) takes this unit's
  // name, and the user it names is the one the unit runs as.
  const std::string rule = testutil::read_file(std::string(TARN_SOURCE_DIR) + "/packaging/tarn-node-scopes.rules");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(rule, m, std::regex(R"(/(\^tarn-node-[^/]*\$)/\.test)"))) << rule;
  const std::regex allowed(m[1].str(), std::regex::ECMAScript);
  EXPECT_TRUE(std::regex_match(got[1].substr(7), allowed)) << got[1];
  EXPECT_TRUE(std::regex_match(std::string("tarn-node-0-1704380000123.scope"), allowed));  // the trial's
  for (const char* other : {"tarn-node-3-1.service", "tarn.service", "tarn-node-3-1.scope.d", "xtarn-node-3-1.scope"}) {
    EXPECT_FALSE(std::regex_match(std::string(other), allowed)) << other;
  }
  const std::string unit = testutil::read_file(std::string(TARN_SOURCE_DIR) + "/packaging/tarn.service.in");
  std::smatch user, rule_user;
  ASSERT_TRUE(std::regex_search(unit, user, std::regex("\nUser=([a-z_][a-z0-9_-]*)\n")));
  ASSERT_TRUE(std::regex_search(rule, rule_user, std::regex("subject\\.user == \"([^\"]*)\"")));
  EXPECT_EQ(rule_user[1].str(), user[1].str());

  // An interpreter that does not exist is still a start that could not run.
  f.sys.command_interpreter = f.path("missing-sh");
  EXPECT_FALSE(start_node(f.sys, 3));
  EXPECT_EQ(f.log().back(), "Node 3 could not be started: " + f.path("missing-sh") + ": No such file or directory.");
}

// Two starts of a node within one second still get scopes of their own
// (systemd refuses a unit whose name is in use): the unit's name carries
// the System's millisecond clock.
TEST(StartNode, StartsWithinOneSecondGetScopesOfTheirOwn) {
  ConsoleFixture f;
  const std::string units = f.path("units");
  StandInScopes scopes(f, "for a in \"$@\"; do case \"$a\" in --unit=*) printf '%s\\n' \"$a\" >> " + units +
                              ";; esac; done");
  f.sys.start_commands[3].start_command = "sh -c true";
  std::int64_t clock = 1704380000123;
  f.sys.now_ms = [&clock] { return clock; };
  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(start_node(f.sys, 3)) << start;
    ASSERT_TRUE(start_end_heard(f.sys, 3)) << "no report within 20 s";
    hear_start_ends(f.sys);
    ++clock;
  }
  EXPECT_EQ(f.read("units"), "--unit=tarn-node-3-1704380000123.scope\n--unit=tarn-node-3-1704380000124.scope\n");
}

// Which manager gives the scopes is found by a trial scope: the system
// manager's when the service's user may start scopes there, else the
// user's own manager's, else none (nodes then start as elsewhere).
TEST(ChooseScopeRunner, TheFirstManagerThatMakesAScope) {
  struct Case {
    const char* what;
    std::string script;  // the stand-in systemd-run's body; "$@" its words
    std::vector<std::string> runner;  // "%s": the stand-in's path
  };
  const Case cases[] = {
      {"the system manager makes it", "while [ \"$1\" != -- ]; do shift; done; shift; exec \"$@\"", {"%s"}},
      {"only the user's own manager", "[ \"$1\" = --user ] || { echo 'Access denied' >&2; exit 1; }\nexec true",
       {"%s", "--user"}},
      {"neither", "echo 'Failed to connect to bus' >&2; exit 1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir bin;
    const std::string runner = bin.file("systemd-run");
    testutil::write_file(runner, "#!/bin/sh\n" + c.script + "\n");
    chmod(runner.c_str(), 0755);
    std::vector<std::string> expected;
    for (const std::string& w : c.runner) expected.push_back(w == "%s" ? runner : w);
    EXPECT_EQ(choose_scope_runner(runner), expected);
  }
  EXPECT_TRUE(choose_scope_runner("").empty());
}

// The output file is refused where a link or another kind of file stands:
// the start is told as one that could not run, and nothing is written
// through the link.
TEST(StartNode, AnOutputFileThatIsALinkIsRefused) {
  lctest::Fixture f;
  f.sys.start_commands[1].start_command = "x -c true";
  f.write("elsewhere", "kept");
  ASSERT_EQ(symlink(f.path("elsewhere").c_str(), f.path("tarnout.1").c_str()), 0);
  EXPECT_FALSE(start_node(f.sys, 1));
  EXPECT_EQ(f.log(), std::vector<std::string>{"Node 1 could not be started: " + f.path("tarnout.1") +
                                              ": Too many levels of symbolic links."});
  EXPECT_EQ(f.read("elsewhere"), "kept");
}

TEST(OutputTail, TheLastLinesAsOneLine) {
  struct Case {
    std::string output;
    std::size_t max;
    std::string tail;
  };
  const Case cases[] = {
      {"", 80, ""},
      {"one\n", 80, "one"},
      {"one\ntwo\nthree", 80, "one | two | three"},
      {"one\r\n\n\t \ntwo\n\n", 80, "one  | two"},
      {"first line\nsecond line\nlast line\n", 15, "ine | last line"},
      {std::string("a\0b\x7f\x1b[31mc\n", 11), 80, "a b  [31mc"},
      {"\x8e\x99\n", 80, "\x8e\x99"},  // code page 850 letters stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(output_tail(c.output, c.max), c.tail) << c.output;
  }
}

}  // namespace
}  // namespace tarn
