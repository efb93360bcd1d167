// The moments the monitor promises while it hears changes: call ends close
// together share bulletin rewrites, a restart is made when it falls due and
// not at the next safety scan, and changes the kernel could not queue are
// followed by a full scan at once. The safety scan is put out of reach, so
// only the monitor's own timing can bring what a test waits for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lastcallers/lc_fixture.h"
#include "monitor/node_monitor.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "platform/watch.h"

namespace tarn {
namespace {

constexpr int kSafetyScanOutOfReach = 3600 * 1000;

// Waits up to 20 s for `done`.
bool within_deadline(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The monitor thread over the fixture's tree on the real clock, stopped at
// the end.
struct TimedMonitor : lctest::Fixture {
  TimedMonitor() {
    sys.screen_lock.unlock();
    sys.now = [this] { return std::time(nullptr) + skipped.load(); };
    sys.full_scan_ms = kSafetyScanOutOfReach;
    sys.bbbs.stat_path = tmp.file("bbbsstat.dat");
    write("bbbsstat.dat", std::string(504, '\0'));
  }
  ~TimedMonitor() { stop(); }
  void start() {
    ASSERT_TRUE(thread.start(65536, [this] { monitor_thread(sys); }));
    ASSERT_TRUE(within_deadline([this] { return sys.watch_mode.load() != WatchMode::NotStarted; }));
    ASSERT_EQ(sys.watch_mode.load(), WatchMode::Events) << "changes cannot be heard here";
  }
  void stop() {
    if (!thread.started()) return;
    request_stop(sys);
    EXPECT_TRUE(thread.join(20000)) << "the monitor did not stop";
  }
  template <class F>
  auto locked(F f) {
    std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
    return f();
  }
  // Seconds the clock has been put forward.
  std::atomic<std::time_t> skipped{0};
  platform::Thread thread;
};

// Counts the bulletin's rewrites (its fresh copy renamed over it) and when
// each came; set before the monitor starts and taken back after it ended.
struct BulletinRewrites {
  explicit BulletinRewrites(const std::string& bulletin) {
    platform::set_file_change_hook([this, bulletin](platform::Change kind, const std::string&, const std::string& to) {
      if (kind == platform::Change::Rename && to == bulletin) {
        std::lock_guard<std::mutex> hold(mu);
        at.push_back(std::chrono::steady_clock::now());
      }
      return 0;
    });
  }
  ~BulletinRewrites() { platform::set_file_change_hook(nullptr); }
  std::vector<std::chrono::steady_clock::time_point> times() {
    std::lock_guard<std::mutex> hold(mu);
    return at;
  }
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> at;
};

// Three calls that end in three scans one after another: the first end is
// written at once, and the two after it, when they come within the second
// that follows, share one rewrite at its close: two rewrites in all. On a
// machine so slow that the three took longer, a third may come, never more;
// every caller reaches the bulletin either way.
TEST(MonitorTiming, CallEndsCloseTogetherShareRewrites) {
  // Taken back only once the monitor below has ended.
  std::unique_ptr<BulletinRewrites> rewrites;
  {
    TimedMonitor m;
    rewrites = std::make_unique<BulletinRewrites>(m.sys.config.lcb_file);
    m.write("bbbsuser.dat", lctest::user_file({{"ANN"}, {"BOB"}, {"CAROL"}}));
    const auto status = [](bool ann, bool bob, bool carol) {
      return testutil::node_status_record(ann ? 1 : 0, ann ? "Ann" : "") + testutil::node_status_record(bob ? 1 : 0, bob ? "Bob" : "") +
             testutil::node_status_record(carol ? 1 : 0, carol ? "Carol" : "");
    };
    m.write("bbbsnode", status(true, true, true));
    ASSERT_NO_FATAL_FAILURE(m.start());
    ASSERT_TRUE(within_deadline([&] {
      return m.locked([&] { return m.sys.nodes[1].logged_in + m.sys.nodes[2].logged_in + m.sys.nodes[3].logged_in == 3; });
    })) << "the logins never showed";
    const auto recorded = [&](std::size_t n) {
      return within_deadline([&] { return lctest::record_names(m.read("tarnlcu.dat")).size() == n; });
    };
    // The first end's rewrite is decided after this moment, so the second
    // that follows it ends after `first_end` + 1 s.
    const auto first_end = std::chrono::steady_clock::now();
    m.write("bbbsnode", status(false, true, true));
    ASSERT_TRUE(recorded(1));
    m.write("bbbsnode", status(false, false, true));
    ASSERT_TRUE(recorded(2));
    m.write("bbbsnode", status(false, false, false));
    ASSERT_TRUE(recorded(3));
    const bool within_the_second = std::chrono::steady_clock::now() - first_end < std::chrono::seconds(1);
    ASSERT_TRUE(within_deadline([&] { return m.read("tarnlcb.ans").find("CAROL") != std::string::npos; }))
        << "the last end never reached the bulletin while the monitor ran";
    const std::size_t count = rewrites->times().size();
    if (within_the_second) {
      EXPECT_EQ(count, 2u);
    } else {
      EXPECT_GE(count, 2u);
      EXPECT_LE(count, 3u);
    }
    EXPECT_NE(m.read("tarnlcb.ans").find("ANN"), std::string::npos);
    EXPECT_NE(m.read("tarnlcb.ans").find("BOB"), std::string::npos);
  }
}

// A child that waits to be killed.
pid_t waiting_child() {
  const pid_t child = fork();
  if (child == 0) {
    for (;;) pause();
  }
  return child;
}

// A node that went down is restarted once its delay has passed, though no
// change is heard then and no safety scan comes for an hour. The delay is
// in minutes: the clock is put forward to a second before it ends, and a
// change of no interest has the monitor look at the time again.
TEST(MonitorTiming, ARestartIsMadeWhenItFallsDue) {
  TimedMonitor m;
  m.sys.config.restart_delay = 1;
  m.sys.config.restart_mode = 2;
  m.sys.nodes[1].restart_enabled = 1;
  m.sys.start_commands[1].start_command = "x -c true";
  m.write("bbbsnode", testutil::node_status_record(0, ""));
  const pid_t node = waiting_child();
  m.marker(1, std::to_string(node));
  ASSERT_NO_FATAL_FAILURE(m.start());
  ASSERT_TRUE(within_deadline([&] { return m.locked([&] { return m.sys.nodes[1].run_state == RunState::Running; }); }));
  kill(node, SIGKILL);
  int status = 0;
  waitpid(node, &status, 0);
  ASSERT_TRUE(within_deadline([&] { return m.locked([&] { return m.sys.nodes[1].run_state == RunState::Down; }); }))
      << "the end was not heard";
  const std::time_t down_at = m.locked([&] { return static_cast<std::time_t>(m.sys.nodes[1].last_running); });
  m.skipped = down_at + 60 - std::time(nullptr);
  m.write("unrelated.txt", "x");
  EXPECT_TRUE(within_deadline([&] {
    for (const std::string& l : m.log())
      if (l == "Node 1 started.") return true;
    return false;
  })) << "the restart was not made when it fell due: " << testing::PrintToString(m.log());
}

// One change record as the kernel lays it out: a queue overflow has no
// watch (-1) and no name.
std::string overflow_record() {
  struct inotify_event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.wd = -1;
  ev.mask = IN_Q_OVERFLOW;
  return std::string(reinterpret_cast<const char*>(&ev), sizeof ev);
}

// Changes the kernel could not queue may be any: the monitor watches afresh
// and scans every node at once (a full scan also has the statistics read).
TEST(MonitorTiming, AQueueOverflowBringsAFullScanAtOnce) {
  TimedMonitor m;
  m.write("bbbsnode", testutil::node_status_record(0, ""));
  ASSERT_NO_FATAL_FAILURE(m.start());
  // The first full scan has run.
  ASSERT_TRUE(within_deadline([&] { return m.locked([&] { return m.sys.nodes[1].speed == 2400u; }); }));
  m.locked([&] { return m.sys.stats_changed = false; });
  platform::feed_change_records(overflow_record());
  // A change of no interest lets the monitor's wait read what was fed.
  m.write("unrelated.txt", "x");
  EXPECT_TRUE(within_deadline([&] { return m.locked([&] { return m.sys.stats_changed; }); }))
      << "no full scan followed the overflow";
  // The watches were made afresh: a login is still heard.
  m.write("bbbsuser.dat", lctest::user_file({{"JOHN SMITH"}}));
  m.write("bbbsnode", testutil::node_status_record(1, "John Smith"));
  EXPECT_TRUE(within_deadline([&] { return m.locked([&] { return m.sys.nodes[1].logged_in == 1; }); }))
      << "changes are no longer heard";
}

}  // namespace
}  // namespace tarn
