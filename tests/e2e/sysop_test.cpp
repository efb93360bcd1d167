// The console as a sysop at a Linux terminal meets it, against the stand-in
// BBS: windows left open, the blanker, starts, exit statuses, --check,
// --list, one console per BBS, small terminals, colours, help and repaints.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs_tree.h"
#include "tmux_driver.h"

namespace e2e {
namespace {

// The ID of a process that has ended and been reaped.
long dead_pid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

bool all_blank(Tmux& t) {
  for (const auto& r : t.screen())
    if (!r.empty()) return false;
  return true;
}

// A stand-in tree of three nodes (node 3 has no command), scans every
// 200 ms, no node person; the node processes its markers name end with it.
class SimTree {
 public:
  SimTree() {
    top_ = tmp_.dir() + "tree/";
    EXPECT_EQ(run(sim("init " + quote(top_) + " --nodes 3 --users 40 --seed 5")), 0);
    set(4, "200");
    set(10, "-1");
  }
  ~SimTree() {
    end_node_processes(top_);
  }
  SimTree(const SimTree&) = delete;
  SimTree& operator=(const SimTree&) = delete;

  const std::string& top() const { return top_; }
  std::string sim(const std::string& args) const { return quote(bbs_sim_binary()) + " " + args; }
  std::string node_dir() const { return top_ + "bbs/node/"; }
  std::string log() const { return testutil::read_file(top_ + "tarn.log"); }
  long marker_pid(int n) const { return std::atol(testutil::read_file(node_dir() + "bbbsrun." + std::to_string(n)).c_str()); }
  bool node_runs(int n) const {
    const long pid = marker_pid(n);
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0;
  }

  // Setting lines are the non-comment lines, counted from 1.
  void set(int setting, const std::string& value) { set_setting(top_, setting, value); }
  // The line of node n in tarnext.cfg.
  void set_start(int node, const std::string& value) { replace_setting_in(top_ + "tarnext.cfg", node, value); }

 private:
  testutil::TempDir tmp_;
  std::string top_;
};

void quit_tarn(Tmux& t) {
  t.keys("Escape");
  EXPECT_TRUE(t.wait_for_text("status=0")) << t.dump();
}

// 1. A window nobody answers does not stop the watch: the monitor's own
// "No command string" (a restart of a "+" node without a command) stays
// open while node 1 crashes, and node 1 is restarted and logged all the same.
TEST(Sysop, WindowLeftOpenWhileANodeCrashes) {
  SimTree tree;
  tree.set(13, "1");  // restart_delay: one minute
  tree.set(14, "1");  // restart nodes found down
  tree.set_start(2, "+");
  testutil::write_file(tree.node_dir() + "bbbsrun.2", std::to_string(dead_pid()));
  ASSERT_EQ(run(tree.sim("node " + quote(tree.top()) + " 1 </dev/null >/dev/null 2>&1 &")), 0);
  Tmux t(tree.top());
  ASSERT_TRUE(t.wait_for([&] { return tree.node_runs(1); })) << "node 1 did not start";
  start_tarn(t, tree.top());
  ASSERT_TRUE(t.wait_for_text("No command string for this node! Check tarnext.cfg")) << t.dump();
  ASSERT_TRUE(t.wait_for([&] { return tree.log().find("Status of node 1 changed to 'running'.") != std::string::npos; }))
      << tree.log();
  ASSERT_EQ(run(tree.sim("crash " + quote(tree.top()) + " 1")), 0);
  ASSERT_TRUE(t.wait_for([&] { return tree.log().find("Status of node 1 changed to 'down'.") != std::string::npos; }))
      << tree.log();
  const long crashed = tree.marker_pid(1);
  // One minute after it was last seen running.
  ASSERT_TRUE(t.wait_for(
      [&] {
        const std::string log = tree.log();
        const std::size_t restart = log.find("Restart delay of node 1 elapsed.");
        return restart != std::string::npos && log.find("Node 1 started.", restart) != std::string::npos;
      },
      80.0))
      << tree.log();
  EXPECT_TRUE(t.wait_for([&] { return tree.marker_pid(1) != crashed && tree.node_runs(1); })) << tree.log();
  EXPECT_TRUE(t.screen_contains("No command string for this node!")) << t.dump();  // still unanswered
  t.keys("Space");
  ASSERT_TRUE(t.wait_for([&] { return !t.screen_contains("No command string"); })) << t.dump();
  EXPECT_TRUE(t.wait_for([&] { return t.row(4).size() > 75 && t.row(4)[75] == 'R'; })) << t.dump();
  quit_tarn(t);
}

// 2. With saver_timeout 8 a key every half second keeps the screen on; eight
// seconds after the last key it goes black.
TEST(Sysop, BlankerCountsSecondsWithoutAKey) {
  TreeSettings s;
  s.saver_timeout = 8;
  BbsTree tree(s);
  Tmux t(tree.top());
  start_tarn(t, tree.top());
  bool blanked = false;
  for (int i = 0; i < 24 && !blanked; ++i) {  // twelve seconds of keys
    t.literal("1");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until && !blanked) blanked = all_blank(t);
  }
  EXPECT_FALSE(blanked) << "blanked while keys came every half second";
  ASSERT_TRUE(t.wait_for([&] { return all_blank(t); }, 15.0)) << t.dump();
  t.literal("x");  // only wakes the screen
  ASSERT_TRUE(t.wait_for_text(kTitle)) << t.dump();
  EXPECT_FALSE(t.screen_contains("is unknown"));
  quit_tarn(t);
}

// 3. E on a node whose restart is due: the start counts as running, so the
// monitor does not start the node a second time while it comes up. The
// start command first leaves a marker of an ended process (the node is
// down) and brings the node up two seconds later.
TEST(Sysop, ManualStartIsNotFollowedByARestart) {
  SimTree tree;
  tree.set(14, "1");
  const std::string marker = tree.node_dir() + "bbbsrun.1";
  tree.set_start(1, "+sh -c \"echo " + std::to_string(dead_pid()) + " > '" + marker + "'; sleep 2; exec '" + bbs_sim_binary() +
                        "' node '" + tree.top() + "' 1\"");
  Tmux t(tree.top());
  start_tarn(t, tree.top());
  t.literal("E");
  ASSERT_TRUE(t.wait_for_text("Execute command string for node...?")) << t.dump();
  t.literal("1");
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for([&] { return tree.log().find("Status of node 1 changed to 'down'.") != std::string::npos; }))
      << tree.log();
  ASSERT_TRUE(t.wait_for([&] { return tree.log().find("Status of node 1 changed to 'running'.") != std::string::npos; }))
      << tree.log();
  const std::string log = tree.log();
  EXPECT_EQ(count_of(log, "Node 1 started."), 1u) << log;
  EXPECT_EQ(log.find("Restart delay of node 1 elapsed."), std::string::npos) << log;
  quit_tarn(t);
}

// 4. A failed start tells the shell: status 1, the messages as before.
TEST(Sysop, FailedStartsEndWithStatusOne) {
  struct Case {
    const char* what;
    const char* remove;  // file of the tree to remove
    const char* args;
    std::string message;
    int status;
  };
  const Case cases[] = {
      {"no tarn.cfg", "tarn.cfg", "", "ERROR: tarn.cfg not found!", 1},
      {"no tarnext.cfg", "tarnext.cfg", "", "ERROR: tarnext.cfg not found!", 1},
      {"no node configuration", "bbs/bbbscfg4.002", "", "bbs/bbbscfg4.002 not found!", 1},
      {"an unknown option", "", "--frobnicate", "tarn: unknown option --frobnicate", 2},
      {"-C without its directory", "", "-C", "tarn: -C needs a directory (tarn -C DIR)", 2},
      {"-C of a missing directory", "", "-C nowhere", "tarn: -C nowhere: No such file or directory", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimTree tree;
    if (*c.remove != '\0') std::filesystem::remove(tree.top() + c.remove);
    Tmux t(tree.top());
    t.type_line("cd " + quote(tree.top()) + " && " + quote(tarn_binary()) + " " + c.args + "; echo status=$?");
    ASSERT_TRUE(t.wait_for_text(c.message)) << t.dump();
    if (t.screen_contains("press any key")) t.literal(" ");
    EXPECT_TRUE(t.wait_for_text("status=" + std::to_string(c.status))) << t.dump();
  }
}

std::string creation_error(const std::string& dir) {
  std::string probe = dir + ".probe-XXXXXX";
  int fd = mkstemp(probe.data());
  if (fd >= 0) {
    close(fd);
    unlink(probe.c_str());
    return "";
  }
  return std::strerror(errno);
}

// Runs tarn --check in the pane, output into a file; the terminal's modes
// are the same before and after. Returns the exit status.
int check_in_tmux(Tmux& t, const std::string& dir, std::string& output) {
  const std::string out = dir + "check.txt";
  t.type_line("cd " + quote(dir) + " && stty -g > modes1; " + quote(tarn_binary()) + " --check > check.txt; echo status=$?; "
              "stty -g > modes2; cmp -s modes1 modes2 && echo modes-kept-$((6*7))");
  EXPECT_TRUE(t.wait_for_text("modes-kept-42")) << t.dump();
  output = testutil::read_file(out);
  for (int s : {0, 1})
    if (t.screen_contains("status=" + std::to_string(s))) return s;
  return -1;
}

// 5. tarn --check on a hand-written tarn.cfg: a setting line missing, a rate
// below its minimum, a log directory that cannot be written.
TEST(Sysop, CheckExplainsAHandWrittenCfg) {
  BbsTree tree;
  const std::string top = tree.top();
  const std::string denied = creation_error("/sys/");
  ASSERT_FALSE(denied.empty()) << "files can be made in /sys/ here";
  testutil::write_file(top + "tarn.cfg",
                       "# tarn.cfg written by hand\n" + top + "bbs/\n/sys/tarn.log\n300\n50\n250\n200\n10\n0\n1\n-1\n"
                       "-1\n0\n1\n1\n10\n0\n");
  Tmux t(top);
  std::string out;
  EXPECT_EQ(check_in_tmux(t, top, out), 0);
  const std::string indent = "                         ";
  const std::string expected =
      "Settings from " + top + "tarn.cfg:\n"
      "  line  setting         value in force\n"
      "     2  bbs_dir         \"" + top + "bbs/\"\n"
      "     3  log_file        \"/sys/tarn.log\"\n" +
      indent + "the directory /sys/ is not writable (" + denied + "): no log line can be written\n"
      "     4  saver_timeout   300\n" +
      indent + "300 read: the screen blanks after 300 seconds without a key\n"
      "     5  node_rate       100\n" +
      indent + "50 is below 100: 100 is used\n"
      "     6  screen_rate     250\n"
      "     7  lc_entries      200\n"
      "     8  lc_per_node     10\n"
      "     9  language        0\n"
      "    10  color_scheme    1\n"
      "    11  own_node        -1\n"
      "    12  tip_interval    -1\n" +
      indent + "-1 read: tips are off\n"
      "    13  tips_local      0\n"
      "    14  restart_delay   1\n"
      "    15  restart_mode    1\n"
      "    16  lcb_entries     10\n"
      "    17  lcb_local       0\n"
      "     -  lcb_file        \"\"\n" +
      indent + "missing: no line for it in tarn.cfg\n" +
      indent + "empty: the bulletin cannot be written\n"
      "tarn.cfg has 16 of the 17 setting lines: the missing ones are 0 or empty.\n"
      "\n"
      "BBS configuration from " + top + "bbs/bbbscfg4.000:\n"
      "  nodes           3\n"
      "  data_dir        \"" + top + "bbs/data/\"\n"
      "  node_dir        \"" + top + "bbs/node/\"\n"
      "  bulletin_dir    \"" + top + "bbs/bull/\"\n"
      // The kernels this runs on report changes and give process descriptors.
      "  node changes    events (inotify, pidfd), full scan every 5 s\n"
      "                  " + top + "bbs/node/: events\n"
      "                  " + top + "bbs/data/: events\n"
      "\n"
      // The tree has no callers yet.
      "Warnings (a start goes ahead):\n"
      "  the user file " + top + "bbs/data/bbbsuser.dat is missing: no call is recorded in the last callers or the "
      "bulletin, each login and logout shows \"ERROR: " + top + "bbs/data/bbbsuser.dat not found!\", and the user "
      "sheets find nobody\n"
      "\n"
      "Start commands from " + top + "tarnext.cfg (interpreter /bin/sh):\n"
      "  node  1  no restart (no start command)\n"
      "  node  2  no restart (no start command)\n"
      "  node  3  no restart (no start command)\n"
      "\n"
      "A start would succeed.\n";
  EXPECT_EQ(out, expected);
  EXPECT_FALSE(std::filesystem::exists(top + "tarn.log"));
}

// A bbs_dir longer than its width is cut, so the BBS configuration is not
// found: the check names the file and the tarn.cfg line, and says the start
// would fail, without a key wait.
TEST(Sysop, CheckOfACutPathFails) {
  BbsTree tree;
  const std::string top = tree.top();
  const std::string long_dir = top + std::string(80, 'x') + "/";
  const std::string cut = long_dir.substr(0, 71);
  testutil::write_file(top + "tarn.cfg", long_dir + "\n-\n");
  Tmux t(top);
  std::string out;
  EXPECT_EQ(check_in_tmux(t, top, out), 1);
  const std::string indent = "                         ";
  EXPECT_NE(out.find("     1  bbs_dir         \"" + cut + "\"\n" + indent + "cut at its width of 71 characters\n" +
                     indent + "does not end with \"/\": the BBS files are looked for as " + cut + "bbbscfg4.000\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(indent + "starts with \"-\": no activity log is written\n"), std::string::npos) << out;
  const std::string tail = "\nERROR: " + cut + "bbbscfg4.000 not found! Check that your tarn.cfg is up-to-date!\n"
                           "(bbs_dir is line 1 of tarn.cfg)\n"
                           "A start would fail.\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

// 6. --list and --json on the stand-in: a caller on node 1, the last
// caller's name kept on node 2 after the call, node 3 crashed.
TEST(Sysop, ListAndJsonOfTheNodeTable) {
  SimTree tree;
  const std::string dir = quote(tree.top());
  ASSERT_EQ(run(tree.sim("login " + dir + " 1 'JÖRG MÄKI' --nick Jörgi --speed 33600 --mark --activity 5")), 0);
  ASSERT_EQ(run(tree.sim("login " + dir + " 2 'SÄDE' --nick Säde --speed 0 --activity 1")), 0);
  ASSERT_EQ(run(tree.sim("logout " + dir + " 2")), 0);
  ASSERT_EQ(run(tree.sim("node " + dir + " 2 </dev/null >/dev/null 2>&1 &")), 0);
  testutil::write_file(tree.node_dir() + "bbbsrun.3", std::to_string(dead_pid()));
  Tmux t(tree.top());
  ASSERT_TRUE(t.wait_for([&] { return tree.node_runs(2); }));
  const std::string node_file = testutil::read_file(tree.node_dir() + "bbbsnode");

  t.type_line("cd " + dir + " && " + quote(tarn_binary()) + " --list > list.txt; echo list-status=$?; " + quote(tarn_binary()) +
              " --list --json > list.json; echo json-status=$?");
  ASSERT_TRUE(t.wait_for_text("json-status=0")) << t.dump();
  EXPECT_TRUE(t.screen_contains("list-status=0")) << t.dump();
  EXPECT_EQ(testutil::read_file(tree.top() + "list.txt"),
            "1\tJÖRG MÄKI\tJörgi\t33600M\tDownloading\tnot running\n"
            "2\tSÄDE\tSäde\tLocal\tNobody\trunning\n"
            "3\t\t\tLocal\tNobody\tdown\n");

  // Parsed back by another JSON reader.
  std::string parsed;
  ASSERT_EQ(run("python3 -c 'import json,sys\n"
                "for o in json.load(open(sys.argv[1], encoding=\"utf-8\")):\n"
                "  print(\"|\".join(str(o[k]) for k in (\"node\",\"name\",\"nick\",\"speed\",\"speed_mark\","
                "\"activity\",\"activity_code\",\"run_state\")))' " +
                    quote(tree.top() + "list.json"),
                &parsed),
            0);
  EXPECT_EQ(parsed,
            "1|JÖRG MÄKI|Jörgi|33600|True|Downloading|5|not running\n"
            "2|SÄDE|Säde|0|False|Nobody|0|running\n"
            "3|||0|False|Nobody|0|down\n");
  // Nothing was changed or written.
  EXPECT_EQ(testutil::read_file(tree.node_dir() + "bbbsnode"), node_file);
  EXPECT_FALSE(std::filesystem::exists(tree.top() + "tarn.log"));
  EXPECT_FALSE(std::filesystem::exists(tree.top() + "tarnlcu.dat"));
}

// 7. One console per BBS: a second one refuses, naming the first; a node the
// first started does not keep the lock once the first has ended.
TEST(Sysop, SecondConsoleIsRefused) {
  SimTree tree;
  Tmux t(tree.top());
  start_tarn(t, tree.top());
  t.literal("e");  // node 1 is active and has a start command
  ASSERT_TRUE(t.wait_for([&] { return tree.node_runs(1); })) << tree.log();

  std::string first;
  ASSERT_EQ(run("pgrep -P " + std::to_string(t.pane_pid()), &first), 0);
  const long first_pid = std::atol(first.c_str());
  std::string out;
  const int status = run("cd " + quote(tree.top()) + " && " + quote(tarn_binary()) + " </dev/null 2>&1", &out);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "another Tarn/2 already watches this BBS, process " + std::to_string(first_pid) + "\n");
  EXPECT_EQ(count_of(tree.log(), "Tarn/2 started."), 1u);

  quit_tarn(t);
  ASSERT_TRUE(tree.node_runs(1));
  t.type_line("clear");
  start_tarn(t, tree.top());
  quit_tarn(t);
}

// 8. Below 80 x 25 one centred line says what is needed; at 80 x 25 the
// console is back.
TEST(Sysop, SmallTerminalWaitsForItsSize) {
  BbsTree tree;
  Tmux t(tree.top(), 60, 20);
  t.type_line("cd " + quote(tree.top()) + " && " + quote(tarn_binary()) + "; echo status=$?");
  const std::string notice = "Tarn/2 needs 80 x 25, this terminal is 60 x 20";
  ASSERT_TRUE(t.wait_for([&] { return t.row(10) == "       " + notice; })) << t.dump();
  EXPECT_FALSE(t.screen_contains("Node Name"));
  t.resize(80, 25);
  ASSERT_TRUE(t.wait_for_text(kTitle)) << t.dump();
  EXPECT_TRUE(t.wait_for([&] { return t.row(2).rfind("Node Name", 0) == 0; })) << t.dump();
  EXPECT_TRUE(t.wait_for([&] { return t.row(24).rfind("today/yesterday", 0) == 0; })) << t.dump();
  quit_tarn(t);
}

// 9. The title bar of the default scheme, yellow on brown: brown from the
// PC's palette on a 256-colour terminal, the terminal's yellow on an
// 8-colour one.
TEST(Sysop, PcColoursOnA256ColourTerminal) {
  const std::pair<const char*, const char*> cases[] = {
      {"xterm-256color", "\x1b[38;5;227m\x1b[48;5;130m The Tarn/2"},
      {"xterm", "\x1b[1m\x1b[33m\x1b[43m The Tarn/2"},
  };
  for (const auto& [term, title] : cases) {
    SCOPED_TRACE(term);
    BbsTree tree;
    Tmux t(tree.top());
    start_tarn(t, tree.top(), std::string("TERM=") + term);
    EXPECT_TRUE(t.wait_for([&] { return t.screen(true)[0].find(title) != std::string::npos; }))
        << t.screen(true)[0];
    quit_tarn(t);
  }
}

// 10. --help lists what the man page says; cmake --install puts the binary
// and the page in place.
TEST(Sysop, HelpAndInstall) {
  BbsTree tree;
  std::string help;
  ASSERT_EQ(run(quote(tarn_binary()) + " --help", &help), 0);
  for (const char* part : {"Usage: tarn [-C DIR] [--check | --list [--json] | --help | --version]", "Keys of the main screen:",
                           "  r R Ctrl-L", "Exit status:", "  2  an unknown option"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
  }

  const std::string build = std::filesystem::path(tarn_binary()).parent_path().string();
  const std::string prefix = tree.top() + "prefix";
  std::string out;
  ASSERT_EQ(run("cmake --install " + quote(build) + " --prefix " + quote(prefix) + " 2>&1", &out), 0) << out;
  // The pages compressed, as Debian keeps them; each formats without a warning.
  for (const char* source : {"tarn.1", "packaging/tarn-session.1"}) {
    const std::string name = std::filesystem::path(source).filename().string();
    const std::string page = prefix + "/share/man/man1/" + name + ".gz";
    std::string text;
    ASSERT_EQ(run("gzip -dc " + quote(page), &text), 0) << page;
    EXPECT_EQ(text, testutil::read_file(std::string(TARN_SOURCE_DIR) + "/" + source)) << page;
    ASSERT_EQ(run("gzip -dc " + quote(page) + " | groff -man -ww -z 2>&1", &out), 0) << page;
    EXPECT_EQ(out, "") << page;
  }
  ASSERT_EQ(run(quote(prefix + "/bin/tarn") + " --version", &out), 0);
  EXPECT_EQ(out, "Tarn/2 v0.24b\n");
  // The service beside the binary, naming where it is installed, and the README.
  EXPECT_TRUE(std::filesystem::exists(prefix + "/bin/tarn-session"));
  const std::string unit = testutil::read_file(prefix + "/lib/systemd/system/tarn.service");
  EXPECT_NE(unit.find("\nExecStart=" + prefix + "/bin/tarn-session ${TARN_DIR}\n"), std::string::npos) << unit;
  EXPECT_EQ(testutil::read_file(prefix + "/share/doc/tarn/README.md"),
            testutil::read_file(std::string(TARN_SOURCE_DIR) + "/README.md"));
}

// 12. -C DIR from another directory: --check, --list and the console read
// the tarn.cfg and tarnext.cfg in DIR, and a relative log_file is beside
// them, as after cd DIR.
TEST(Sysop, DirectoryOptionStartsThere) {
  SimTree tree;
  tree.set(2, "tarn.log");
  Tmux t("/");
  const std::string top = tree.top();
  const std::string tarn = quote(tarn_binary()) + " -C " + quote(top);
  t.type_line("cd / && " + tarn + " --check > " + quote(top + "check.txt") + "; echo check-status=$?; " + tarn +
              " --list > " + quote(top + "list.txt") + "; echo list-status=$?");
  ASSERT_TRUE(t.wait_for_text("list-status=0")) << t.dump();
  EXPECT_TRUE(t.screen_contains("check-status=0")) << t.dump();
  const std::string check = testutil::read_file(top + "check.txt");
  for (const std::string& part : {"Settings from " + top + "tarn.cfg:\n", "Start commands from " + top + "tarnext.cfg",
                                  std::string("\nA start would succeed.\n")})
    EXPECT_NE(check.find(part), std::string::npos) << part << "\n" << check;
  const std::string list = testutil::read_file(top + "list.txt");
  EXPECT_EQ(count_of(list, "\n"), 3u) << list;
  EXPECT_EQ(list.rfind("1\t", 0), 0u) << list;

  t.type_line("clear; cd / && " + tarn + "; echo status=$?");
  ASSERT_TRUE(t.wait_for_text(kTitle)) << t.dump();
  EXPECT_TRUE(t.wait_for([&] { return tree.log().find("Tarn/2 started.") != std::string::npos; })) << t.dump();
  quit_tarn(t);
  EXPECT_NE(tree.log().find("Tarn/2 quit."), std::string::npos);
}

// 13. A terminal the console cannot drive is refused with one line naming
// TERM and what is needed, status 1, and nothing is started.
TEST(Sysop, TerminalWithoutCursorAddressingIsRefused) {
  const std::string need = "the console needs a terminal with cursor addressing (such as xterm-256color, linux or tmux-256color)";
  const std::pair<const char*, std::string> cases[] = {
      {"TERM=dumb", "tarn: TERM=dumb has no cursor addressing; " + need},
      {"TERM=no-such-terminal", "tarn: TERM=no-such-terminal is not in the terminal database; " + need},
      {"-u TERM", "tarn: TERM is not set; " + need},
  };
  for (const auto& [env, line] : cases) {
    SCOPED_TRACE(env);
    SimTree tree;
    Tmux t(tree.top());
    t.type_line("cd " + quote(tree.top()) + " && env " + env + " " + quote(tarn_binary()) + " 2>refusal.txt; echo status=$?");
    ASSERT_TRUE(t.wait_for_text("status=1")) << t.dump();
    EXPECT_EQ(testutil::read_file(tree.top() + "refusal.txt"), line + "\n");
    EXPECT_EQ(tree.log().find("Tarn/2 started."), std::string::npos) << tree.log();
  }
}

// 11. r and Ctrl-L repaint the whole terminal, also what another program
// wrote onto it.
TEST(Sysop, RepaintAfterAnotherProgramWrote) {
  for (const char* key : {"C-l", "r"}) {
    SCOPED_TRACE(key);
    BbsTree tree;
    Tmux t(tree.top());
    start_tarn(t, tree.top());
    ASSERT_TRUE(t.wait_for([&] { return t.row(24).rfind("today/yesterday", 0) == 0; })) << t.dump();
    testutil::write_file(t.pane_tty(), "\x1b[13;30HSTRAY TEXT");
    ASSERT_TRUE(t.wait_for_text("STRAY TEXT")) << t.dump();
    t.keys(key);
    EXPECT_TRUE(t.wait_for([&] { return !t.screen_contains("STRAY") && t.screen_contains(kTitle); })) << t.dump();
    quit_tarn(t);
  }
}

}  // namespace
}  // namespace e2e
