// The monitor thread as it runs: changes heard from the kernel reach the
// node table without a poll (the safety scan is put out of reach, so only an
// event can bring them), and where changes cannot be heard it polls.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lastcallers/lc_fixture.h"
#include "monitor/node_monitor.h"
#include "monitor/run_state.h"
#include "platform/file_system.h"
#include "platform/thread.h"

namespace tarn {
namespace {

// Longer than any test: a change seen must have come from an event.
constexpr int kNoSafetyScan = 3600 * 1000;

// A child that waits to be killed.
pid_t sleeper() {
  const pid_t child = fork();
  if (child == 0) {
    for (;;) pause();
  }
  return child;
}

void end_child(pid_t child) {
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

// The monitor thread over the fixture's tree, stopped at the end.
struct Running : lctest::Fixture {
  explicit Running(int watch_limit = -1) {
    sys.screen_lock.unlock();
    sys.watch_limit = watch_limit;
    sys.full_scan_ms = kNoSafetyScan;
    sys.bbbs.stat_path = tmp.file("bbbsstat.dat");
    write("bbbsuser.dat", lctest::user_file({{"JOHN SMITH"}}));
    write("bbbsnode", testutil::node_status_record(0, ""));
  }
  ~Running() {
    request_stop(sys);
    EXPECT_TRUE(thread.join(20000)) << "the monitor did not stop";
  }
  void start() {
    ASSERT_TRUE(thread.start(65536, [this] { monitor_thread(sys); }));
    ASSERT_TRUE(until([this] { return sys.watch_mode.load() != WatchMode::NotStarted; })) << "no mode taken";
    // The first scan has copied the node's speed.
    ASSERT_TRUE(until([this] { return scanned(); })) << "no first scan";
  }
  bool scanned() {
    std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
    return sys.nodes[1].speed == 2400;
  }
  bool logged(RunState state) {
    std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
    return sys.nodes[1].run_state == state;
  }
  bool logged_in() {
    std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
    return sys.nodes[1].logged_in == 1 && sys.nodes[1].login_name == "JOHN SMITH";
  }
  // Waits up to 20 s for `done`.
  static bool until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Writes a file through a fresh one renamed over it, as editors and
  // careful writers do.
  void replace(const std::string& name, const std::string& bytes) {
    write(name + ".new", bytes);
    ASSERT_EQ(std::rename(path(name + ".new").c_str(), path(name).c_str()), 0);
  }
  platform::Thread thread;
};

TEST(MonitorEvents, ALoginShows) {
  struct Case {
    const char* how;
    int watch_limit;
    bool by_rename;
    WatchMode mode;
  };
  const Case cases[] = {
      {"written in place, heard", -1, false, WatchMode::Events},
      {"replaced by a rename, heard", -1, true, WatchMode::Events},
      {"a watch limit of 0: polled", 0, false, WatchMode::Polling},
  };
  for (const Case& c : cases) {
    Running r(c.watch_limit);
    r.start();
    EXPECT_EQ(r.sys.watch_mode.load(), c.mode) << c.how;
    if (c.by_rename) {
      r.replace("bbbsnode", testutil::node_status_record(1, "John Smith"));
    } else {
      r.write("bbbsnode", testutil::node_status_record(1, "John Smith"));
    }
    EXPECT_TRUE(r.until([&] { return r.logged_in(); })) << c.how << ": the login never showed";
  }
}

TEST(MonitorEvents, AWatchLimitOfZeroFallsBackToPolling) {
  Running r(0);
  r.start();
  std::lock_guard<platform::ScreenLock> hold(r.sys.screen_lock);
  EXPECT_EQ(r.sys.watch_mode.load(), WatchMode::Polling);
  EXPECT_EQ(watch_mode_text(r.sys), "polling every 100 ms: watch limit of 0 reached");
}

TEST(MonitorEvents, ACrashIsSeenAtOnce) {
  Running r;
  const pid_t node = sleeper();
  r.marker(1, std::to_string(node) + "\r\n");
  r.start();
  EXPECT_TRUE(r.until([&] { return r.logged(RunState::Running); })) << "the node never showed running";
  end_child(node);
  EXPECT_TRUE(r.until([&] { return r.logged(RunState::Down); })) << "the crash was not heard";
  request_stop(r.sys);
  ASSERT_TRUE(r.thread.join(20000));
  EXPECT_EQ(r.log(), (std::vector<std::string>{"Status of node 1 changed to 'running'.",
                                               "Status of node 1 changed to 'down'."}));
}

// The marker replaced by a rename names another process: the monitor follows
// the new one, so the end of that one is heard.
TEST(MonitorEvents, AMarkerReplacedByRenameIsStillWatched) {
  Running r;
  const pid_t first = sleeper();
  const pid_t second = sleeper();
  r.marker(1, std::to_string(first));
  r.start();
  EXPECT_TRUE(r.until([&] { return r.logged(RunState::Running); })) << "the node never showed running";
  r.replace("bbbsrun.1", std::to_string(second));
  // Only the process the new marker names ends: had the rename not been
  // heard, the monitor would still watch the first, which runs on.
  end_child(second);
  EXPECT_TRUE(r.until([&] { return r.logged(RunState::Down); })) << "the end of the renamed marker's process was not heard";
  end_child(first);
  // A marker removed is heard as well.
  std::remove(r.path("bbbsrun.1").c_str());
  EXPECT_TRUE(r.until([&] { return r.logged(RunState::NotRunning); })) << "the removed marker was not heard";
}

// The node person's message file: its writer is heard and the worker woken.
TEST(MonitorEvents, AWatchedFileOfAnotherWorkerIsHeard) {
  Running r;
  std::atomic<int> heard{0};
  r.sys.watched_files.push_back({r.path("bbbsmsg.7"), [&] { ++heard; }});
  r.start();
  r.write("bbbsmsg.8", "another node's");
  r.write("bbbsmsg.7", std::string(10, 'm'));
  EXPECT_TRUE(r.until([&] { return heard.load() > 0; })) << "the message file's change was not heard";
}

TEST(MonitorEvents, AChangedStatisticsFileIsReadAgain) {
  Running r;
  r.start();
  {
    std::lock_guard<platform::ScreenLock> hold(r.sys.screen_lock);
    r.sys.stats_changed = false;
  }
  r.replace("bbbsstat.dat", std::string(504, '\0'));
  EXPECT_TRUE(r.until([&] {
    std::lock_guard<platform::ScreenLock> hold(r.sys.screen_lock);
    return r.sys.stats_changed;
  })) << "the statistics file's change was not heard";
}

// A BBS may free the node before it writes the caller's user record: the
// end waits for the record (a change of the user file heard, or node_rate
// at most), so the call's counters are stored. The record is written 50 ms
// after the node is freed, well within node_rate.
TEST(MonitorEvents, AUserRecordWrittenAfterTheNodeIsFreedIsStored) {
  struct Case {
    const char* what;
    int watch_limit;  // 0: polled
  };
  const Case cases[] = {{"changes heard", -1}, {"polled", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Running r(c.watch_limit);
    r.sys.config.node_rate = 500;
    r.write("bbbsuser.dat", lctest::user_file({{"JOHN SMITH", "ROAD", "TOWN", 10, 20}}));
    r.start();
    r.write("bbbsnode", testutil::node_status_record(1, "John Smith"));
    ASSERT_TRUE(r.until([&] { return r.logged_in(); })) << "the login never showed";
    // Past node_rate after the login's scan, so a heard logout is scanned
    // at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    r.write("bbbsnode", testutil::node_status_record(0, ""));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r.replace("bbbsuser.dat", lctest::user_file({{"JOHN SMITH", "ROAD", "TOWN", 12, 25}}));
    ASSERT_TRUE(r.until([&] { return r.read("tarnlcu.dat").size() == 125; })) << "the call was never recorded";
    const std::string db = r.read("tarnlcu.dat");
    EXPECT_EQ(lctest::load16(db, 98), 2);   // messages left
    EXPECT_EQ(lctest::load32(db, 100), 5u);  // messages read
  }
}

// A user file renamed over is no longer mapped by the console once the
// change is heard, or at the next scan where changes are polled: its space
// is not kept from the file system.
TEST(MonitorEvents, AUserFileRenamedOverIsLetGo) {
  struct Case {
    const char* what;
    int watch_limit;  // 0: polled
  };
  const Case cases[] = {{"changes heard", -1}, {"polled", 0}};
  // Large enough to be looked through its mapping.
  const auto users = [](const char* last) {
    std::string file;
    for (int i = 0; i < 400; ++i) file += lctest::user_record({"USER " + std::to_string(i)});
    return file + lctest::user_record({last});
  };
  const auto mapped_gone = [] {
    const std::string maps = testutil::read_file("/proc/self/maps");
    return maps.find("bbbsuser.dat (deleted)") == std::string::npos;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Running r(c.watch_limit);
    r.write("bbbsuser.dat", users("JOHN SMITH"));
    r.start();
    r.write("bbbsnode", testutil::node_status_record(1, "John Smith"));
    ASSERT_TRUE(r.until([&] { return r.logged_in(); })) << "the login never showed";
    ASSERT_NE(testutil::read_file("/proc/self/maps").find("bbbsuser.dat"), std::string::npos) << "never mapped";
    r.replace("bbbsuser.dat", users("MARY"));
    EXPECT_TRUE(r.until(mapped_gone)) << "the old user file stays mapped";
  }
}

// Calls that end close together are shown by fewer rewrites of the
// bulletin, but every one reaches it: the first at once, later ones when
// their time comes, and those still due when the monitor stops before it
// ends.
TEST(MonitorEvents, EveryEndedCallReachesTheBulletin) {
  Running r;
  r.write("bbbsuser.dat", lctest::user_file({{"ANN"}, {"BOB"}, {"CAROL"}}));
  const auto status = [](bool ann, bool bob, bool carol) {
    return testutil::node_status_record(ann ? 1 : 0, ann ? "Ann" : "") + testutil::node_status_record(bob ? 1 : 0, bob ? "Bob" : "") +
           testutil::node_status_record(carol ? 1 : 0, carol ? "Carol" : "");
  };
  r.write("bbbsnode", status(true, true, true));
  r.start();
  ASSERT_TRUE(r.until([&] {
    std::lock_guard<platform::ScreenLock> hold(r.sys.screen_lock);
    return r.sys.nodes[1].logged_in == 1 && r.sys.nodes[2].logged_in == 1 && r.sys.nodes[3].logged_in == 1;
  })) << "the logins never showed";
  const auto shows = [&](const char* name) {
    return r.until([&] { return r.read("tarnlcb.ans").find(name) != std::string::npos; });
  };
  r.write("bbbsnode", status(false, true, true));
  EXPECT_TRUE(shows("ANN")) << "the first end never reached the bulletin";
  r.write("bbbsnode", status(false, false, true));
  EXPECT_TRUE(shows("BOB")) << "an end soon after another never reached the bulletin";
  r.write("bbbsnode", status(false, false, false));
  ASSERT_TRUE(r.until([&] { return lctest::record_names(r.read("tarnlcu.dat")).size() == 3; }))
      << "the last call was never recorded";
  request_stop(r.sys);
  ASSERT_TRUE(r.thread.join(20000)) << "the monitor did not stop";
  EXPECT_NE(r.read("tarnlcb.ans").find("CAROL"), std::string::npos) << r.read("tarnlcb.ans");
}

// A node restarted while changes are heard shows R from the restart; its
// marker never comes, and that is heard from no one: the monitor looks
// again one node_rate later and corrects the mark, long before any safety
// scan.
TEST(MonitorEvents, ARestartedNodeWithoutAMarkerIsLookedAtAgain) {
  Running r;
  r.sys.config.restart_mode = 2;
  r.sys.nodes[1].restart_enabled = 1;
  r.sys.start_commands[1].start_command = "x -c true";
  r.start();
  EXPECT_EQ(r.sys.watch_mode.load(), WatchMode::Events);
  const std::vector<std::string> expected = {"Restart delay of node 1 elapsed.", "Node 1 started.",
                                             "Status of node 1 changed to 'not running'."};
  EXPECT_TRUE(r.until([&] { return r.log() == expected; })) << "the missing marker was not looked for";
  EXPECT_TRUE(r.logged(RunState::NotRunning));
}

// A start from the console while changes are heard: the monitor is woken,
// looks at the node every node_rate and so hears that its command ended at
// once; once the node's marker is there, it looks no more.
TEST(MonitorEvents, AStartThatEndsAtOnceIsHeard) {
  Running r;
  r.sys.command_interpreter = "/bin/sh";
  r.sys.start_watch_ms = 10000;
  r.sys.start_commands[1].start_command = "sh -c \"echo 'no modem' >&2; exit 9\"";
  r.start();
  {
    std::lock_guard<platform::ScreenLock> hold(r.sys.screen_lock);
    ASSERT_TRUE(start_node(r.sys, 1));
  }
  EXPECT_TRUE(r.until([&] { return r.log().size() == 2; })) << "the end of the start command was not heard";
  const std::vector<std::string> log = r.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "Node 1 started.");
  EXPECT_EQ(log[1].rfind("Node 1's start command ended after ", 0), 0u) << log[1];
  EXPECT_NE(log[1].find(" s with status 9"), std::string::npos) << log[1];
  {
    std::lock_guard<platform::ScreenLock> hold(r.sys.screen_lock);
    ASSERT_EQ(r.sys.operator_messages.size(), 1u);
    EXPECT_EQ(r.sys.operator_messages[0].text, log[1] + ": no modem");
  }
  const pid_t node = sleeper();
  r.marker(1, std::to_string(node));
  EXPECT_TRUE(r.until([&] {
    std::lock_guard<platform::ScreenLock> hold(r.sys.screen_lock);
    return r.sys.nodes[1].run_state == RunState::Running && !looking_after_start(r.sys, 1);
  })) << "the looks did not end when the marker came";
  end_child(node);
}

// File-system types as statfs gives them.
constexpr std::int64_t kExt4 = 0xEF53;
constexpr std::int64_t kNfs = 0x6969;
constexpr std::int64_t kFuse = 0x65735546;

// The directories as the running monitor has them.
std::vector<WatchedDirectory> directories_of(System& sys) {
  std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
  return sys.watched_directories;
}

// How many times `text` stands in `s`.
std::size_t count_in(const std::string& s, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
  return n;
}

// Each directory's file system decides: where changes made elsewhere are
// not reported, the directory is polled every node_rate (a file of another
// worker there is then taken as changed at every poll, with no write at
// all), and --check, before the monitor runs, says the same as the monitor.
TEST(MonitorEvents, DirectoriesOnFileSystemsThatReportNothingArePolled) {
  const std::string remote = ": changes made elsewhere are not reported";
  struct Case {
    const char* what;
    std::int64_t node_fs, msgs_fs;
    std::string node_why, msgs_why;  // empty: events
  };
  const Case cases[] = {
      {"all local", kExt4, kExt4, "", ""},
      {"the node directory over NFS", kNfs, kExt4, "NFS file system" + remote, ""},
      {"the message directory through FUSE", kExt4, kFuse, "", "FUSE file system" + remote},
      {"a file system that cannot be asked", -1, kExt4, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Running r;
    std::filesystem::create_directories(r.tmp.dir() + "msgs");
    const std::string msgs = r.tmp.dir() + "msgs/";
    std::atomic<int> changes{0};
    r.sys.watched_files.push_back({msgs + "bbbsmsg.2", [&] { ++changes; }});
    r.sys.file_system_type = [&](const std::string& dir) { return dir == msgs ? c.msgs_fs : c.node_fs; };
    const std::vector<WatchedDirectory> expected = {
        {r.tmp.dir(), !c.node_why.empty(), c.node_why},
        {msgs, !c.msgs_why.empty(), c.msgs_why},
    };
    std::vector<WatchedDirectory> checked;
    EXPECT_EQ(change_detection_text(r.sys, &checked), "events (inotify, pidfd), full scan every 3600 s");
    EXPECT_EQ(checked, expected);
    r.start();
    EXPECT_EQ(directories_of(r.sys), expected);
    if (!c.msgs_why.empty()) {
      EXPECT_TRUE(r.until([&] { return changes.load() >= 3; })) << "the polled directory was not polled";
    }
    std::lock_guard<platform::ScreenLock> hold(r.sys.screen_lock);
    EXPECT_EQ(watched_directory_text(r.sys, expected[1]),
              c.msgs_why.empty() ? msgs + ": events" : msgs + ": polled every 100 ms: " + c.msgs_why);
  }
}

// A write through a shared mapping reaches no watch, as a write by another
// machine does not: the full scan that finds its changed record switches
// the directory to polling and says so once in the log; later changes show
// from the polls.
TEST(MonitorEvents, AChangeNoEventAnnouncedSwitchesItsDirectoryToPolling) {
  Running r;
  r.sys.full_scan_ms = 200;
  r.write("bbbsnode", testutil::node_status_record(0, ""));
  r.start();
  const auto write_unheard = [&](const std::string& bytes) {
    const int fd = ::open(r.path("bbbsnode").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* map = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(map, MAP_FAILED);
    std::memcpy(map, bytes.data(), bytes.size());
    ::munmap(map, bytes.size());
  };
  const WatchedDirectory polled{r.tmp.dir(), true, "a full scan found a change that no event announced"};
  write_unheard(testutil::node_status_record(1, "John Smith"));
  ASSERT_TRUE(r.until([&] { return directories_of(r.sys).at(0) == polled; })) << "never switched to polling";
  EXPECT_TRUE(r.until([&] { return r.logged_in(); })) << "the login never showed";
  write_unheard(testutil::node_status_record(0, ""));
  EXPECT_TRUE(r.until([&] { return !r.logged_in(); })) << "the logout never showed";
  const std::string line = "Changes in " + r.tmp.dir() + " come without events: it is scanned every 100 ms from now on.";
  EXPECT_EQ(count_in(r.read("tarn.log"), line), 1u) << r.read("tarn.log");
  EXPECT_EQ(r.sys.watch_mode.load(), WatchMode::Events);  // the other directories still hear
}

// A real FUSE mount (bindfs over the fixture's directory) written from
// beneath, as another client of a network share writes: no event comes,
// and with the safety scan out of reach the login shows only because the
// mount is polled.
TEST(MonitorEvents, ALoginWrittenBeneathAFuseMountShows) {
  if (std::system("command -v bindfs >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "bindfs is not installed (scripts/setup-deps installs it)";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "this machine has no usable /dev/fuse";
  Running r;
  testutil::TempDir mount_point;
  const std::string mnt = mount_point.dir();
  const std::string cmd = "bindfs " + r.tmp.dir() + " " + mnt + " 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "bindfs cannot mount here (" << cmd << ")";
  struct Unmount {
    std::string at;
    // Lazily as the last resort: a test that failed early may still have
    // the monitor reading there.
    ~Unmount() { EXPECT_EQ(std::system(("umount " + at + " || umount -l " + at).c_str()), 0) << at; }
  } unmount{mnt};
  ASSERT_TRUE(r.until([&] { return platform::file_system_type(mnt) == kFuse; })) << "the mount never came";
  r.sys.bbbs.node_dir = mnt;
  r.sys.bbbs.node_status_path = mnt + "bbbsnode";
  r.sys.bbbs.stat_path = mnt + "bbbsstat.dat";
  r.sys.bbbs.user_path = mnt + "bbbsuser.dat";
  r.start();
  const std::vector<WatchedDirectory> expected = {
      {mnt, true, "FUSE file system: changes made elsewhere are not reported"}};
  EXPECT_EQ(directories_of(r.sys), expected);
  r.write("bbbsnode", testutil::node_status_record(1, "John Smith"));  // beneath the mount
  EXPECT_TRUE(r.until([&] { return r.logged_in(); })) << "the login never showed";
  request_stop(r.sys);
  EXPECT_TRUE(r.thread.join(20000)) << "the monitor did not stop";
}

}  // namespace
}  // namespace tarn
