// The monitor thread as it runs: changes heard from the kernel reach the
// node table without a poll (the safety scan is put out of reach, so only an
// event can bring them), and where changes cannot be heard it polls.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "lastcallers/lc_fixture.h"
#include "monitor/node_monitor.h"
#include "platform/thread.h"

namespace tarn {
namespace {

// Longer than any test: a change seen must have come from an event.
constexpr int kNoSafetyScan = 3600 * 1000;

// One 58-byte node status record, the bytes the monitor does not read 0xEE.
std::string status_record(std::uint8_t activity, const std::string& name) {
  std::string b(58, '\xEE');
  b[2] = 0;
  b[3] = static_cast<char>(activity);
  testutil::store32(b, 4, 2400);
  testutil::store_text(b, 12, "");
  b.replace(24, 34, std::string(34, '\0'));
  testutil::store_text(b, 24, name);
  return b;
}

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
    write("bbbsnode", status_record(0, ""));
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
      r.replace("bbbsnode", status_record(1, "John Smith"));
    } else {
      r.write("bbbsnode", status_record(1, "John Smith"));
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
    r.write("bbbsnode", status_record(1, "John Smith"));
    ASSERT_TRUE(r.until([&] { return r.logged_in(); })) << "the login never showed";
    // Past node_rate after the login's scan, so a heard logout is scanned
    // at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    r.write("bbbsnode", status_record(0, ""));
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
    r.write("bbbsnode", status_record(1, "John Smith"));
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
    return status_record(ann ? 1 : 0, ann ? "Ann" : "") + status_record(bob ? 1 : 0, bob ? "Bob" : "") +
           status_record(carol ? 1 : 0, carol ? "Carol" : "");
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

}  // namespace
}  // namespace tarn
