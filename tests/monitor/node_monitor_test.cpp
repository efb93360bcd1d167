#include "monitor/node_monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "lastcallers/lc_fixture.h"
#include "platform/file.h"
#include "monitor/run_state.h"
#include "platform/thread.h"

namespace tarn {
namespace {

using lctest::User;
using Lines = std::vector<std::string>;

// The scan takes the screen lock itself: the test's thread gives it up.
struct Fixture : lctest::Fixture {
  Fixture() { sys.screen_lock.unlock(); }
};

// One 58-byte node status record; the bytes the monitor does not read hold
// 0xEE.
std::string node_record(std::uint8_t activity, std::uint32_t speed, const std::string& name,
                        const std::string& nick = "", std::uint8_t speed_mark = 0) {
  std::string b(58, '\0');
  for (std::size_t off : {0u, 1u, 8u, 9u, 10u, 11u}) b[off] = '\xEE';
  b[2] = static_cast<char>(speed_mark);
  b[3] = static_cast<char>(activity);
  testutil::store32(b, 4, speed);
  testutil::store_text(b, 12, nick.substr(0, 12));
  testutil::store_text(b, 24, name.substr(0, 34));
  return b;
}

std::string live_pid() { return std::to_string(getpid()); }

// Node 1 with a start command that runs, restarted or not as the mode and its
// flag say, once a scan has seen it running: the time of that scan.
std::time_t run_node_1(Fixture& f, int restart_mode, std::uint8_t restart_enabled) {
  f.sys.config.restart_delay = 5;
  f.sys.config.restart_mode = restart_mode;
  f.sys.nodes[1].restart_enabled = restart_enabled;
  f.sys.start_commands[1].start_command = "x -c true";
  f.write("bbbsnode", node_record(0, 0, ""));
  const std::time_t t0 = f.clock;
  f.marker(1, live_pid());
  node_status_scan(f.sys);
  return t0;
}

TEST(NodeStatusScan, CopiesEveryWholeRecord) {
  Fixture f;
  f.sys.bbbs.node_count = 2;
  f.write("bbbsuser.dat", lctest::user_file({{"JOHN SMITH"}, {"MARY"}}));
  const std::string long_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234567";  // 34 bytes, no NUL
  f.write("bbbsnode", node_record(1, 28800, "John Smith", "johnny") +
                          node_record(0, 2400, long_name, "NICKNAME1234", 1) +
                          node_record(5, 33600, "MARY", "", 1) +  // beyond node_count
                          node_record(3, 9600, "JOHN SMITH").substr(0, 20));  // a fragment
  node_status_scan(f.sys);

  const NodeState* n = f.sys.nodes.data();
  EXPECT_EQ(n[1].activity, 1);
  EXPECT_EQ(n[1].speed, 28800u);
  EXPECT_EQ(n[1].user_name, "John Smith");
  EXPECT_EQ(n[1].nick, "johnny");
  EXPECT_EQ(n[1].logged_in, 1);
  EXPECT_EQ(n[1].login_name, "JOHN SMITH");
  // After the login the file was reopened where it was left.
  EXPECT_EQ(n[2].speed_mark, 1);
  EXPECT_EQ(n[2].user_name, long_name.substr(0, 28));
  EXPECT_EQ(n[2].nick, "NICKNAME12");
  EXPECT_EQ(n[2].logged_in, 0);
  EXPECT_EQ(n[3].activity, 5);
  EXPECT_EQ(n[3].speed, 33600u);
  EXPECT_EQ(n[3].logged_in, 1);
  EXPECT_EQ(n[3].login_name, "MARY");
  EXPECT_EQ(n[4].activity, 0);
  EXPECT_EQ(n[4].speed, 0u);
  EXPECT_EQ(n[4].logged_in, 0);
  EXPECT_TRUE(f.sys.redraw_pending);
  EXPECT_EQ(f.wakes, 1);
}

TEST(NodeStatusScan, EndsAfterTheLastNodeSlot) {
  Fixture f;
  f.write("bbbsuser.dat", lctest::user_file({{"X"}}));
  std::string file;
  for (int n = 1; n <= 45; ++n) file += node_record(1, static_cast<std::uint32_t>(n), "X");
  f.write("bbbsnode", file);
  node_status_scan(f.sys);
  EXPECT_EQ(f.sys.nodes[kMaxNodes].speed, 43u);
  EXPECT_EQ(f.sys.nodes[kMaxNodes].logged_in, 1);
}

TEST(NodeStatusScan, RunStateChangesAreLoggedOnce) {
  Fixture f;
  f.write("bbbsnode", node_record(0, 0, "") + node_record(0, 0, "") + node_record(0, 0, "") +
                          node_record(0, 0, ""));
  f.marker(1, live_pid());
  f.marker(2, std::to_string(lctest::dead_pid()));
  f.marker(4, "");  // names no process
  node_status_scan(f.sys);
  EXPECT_EQ(f.log(), (Lines{"Status of node 1 changed to 'running'.", "Status of node 2 changed to 'down'.",
                            "Status of node 4 changed to 'down'."}));
  EXPECT_EQ(f.sys.nodes[1].run_state, RunState::Running);
  EXPECT_EQ(f.sys.nodes[2].run_state, RunState::Down);
  EXPECT_EQ(f.sys.nodes[3].run_state, RunState::NotRunning);
  EXPECT_EQ(f.wakes, 1);

  // Nothing changed and nothing pending: no log line, no wake-up.
  f.sys.redraw_pending = false;
  node_status_scan(f.sys);
  EXPECT_EQ(f.log().size(), 3u);
  EXPECT_EQ(f.wakes, 1);

  // A redraw still pending from earlier wakes the main loop again.
  f.sys.redraw_pending = true;
  node_status_scan(f.sys);
  EXPECT_EQ(f.wakes, 2);

  f.sys.redraw_pending = false;
  f.remove_marker(1);
  node_status_scan(f.sys);
  EXPECT_EQ(f.log().back(), "Status of node 1 changed to 'not running'.");
  EXPECT_EQ(f.wakes, 3);
}

TEST(NodeStatusScan, WithoutAStatusFileOnlyWakes) {
  Fixture f;
  f.sys.nodes[1].activity = 4;
  f.sys.redraw_pending = true;
  node_status_scan(f.sys);
  EXPECT_EQ(f.sys.nodes[1].activity, 4);
  EXPECT_EQ(f.wakes, 1);
  EXPECT_TRUE(f.log().empty());
}

// Node 1 runs at t0 and stops; the scans at t0 + 300 and later decide.
TEST(NodeStatusScan, RestartRule) {
  enum class After { Dead, Missing };
  struct Case {
    const char* what;
    int restart_mode;
    std::uint8_t restart_enabled;
    After after;
    bool restarts;
  };
  const Case cases[] = {
      {"mode 0 disables restarts", 0, 1, After::Dead, false},
      {"mode 1 restarts a node found down", 1, 1, After::Dead, true},
      {"mode 1 leaves a node without a marker", 1, 1, After::Missing, false},
      {"mode 2 restarts a node found down", 2, 1, After::Dead, true},
      {"mode 2 restarts a node without a marker", 2, 1, After::Missing, true},
      {"a node without the restart flag", 2, 0, After::Dead, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const std::time_t t0 = run_node_1(f, c.restart_mode, c.restart_enabled);
    if (c.after == After::Dead) {
      f.marker(1, std::to_string(lctest::dead_pid()));
    } else {
      f.remove_marker(1);
    }
    const std::string stopped = c.after == After::Dead ? "Status of node 1 changed to 'down'."
                                                       : "Status of node 1 changed to 'not running'.";
    Lines expected{"Status of node 1 changed to 'running'.", stopped};
    f.clock = t0 + 300;
    node_status_scan(f.sys);
    EXPECT_EQ(f.log(), expected);

    f.clock = t0 + 301;
    f.sys.redraw_pending = false;
    const int wakes = f.wakes;
    node_status_scan(f.sys);
    // A restart is a change on show: the row is redrawn at once.
    EXPECT_EQ(f.sys.redraw_pending, c.restarts);
    EXPECT_EQ(f.wakes > wakes, c.restarts);
    if (!c.restarts) {
      EXPECT_EQ(f.log(), expected);
      EXPECT_NE(f.sys.nodes[1].run_state, RunState::Running);
      continue;
    }
    expected.insert(expected.end(), {"Restart delay of node 1 elapsed.", "Node 1 started."});
    EXPECT_EQ(f.log(), expected);
    EXPECT_EQ(f.sys.nodes[1].run_state, RunState::Running);
    EXPECT_EQ(f.sys.nodes[1].last_running, t0 + 301);

    // The node never comes up: the probe corrects the mark, and the next try
    // comes one full delay after the restart.
    f.clock = t0 + 302;
    node_status_scan(f.sys);
    expected.push_back(stopped);
    f.clock = t0 + 601;
    node_status_scan(f.sys);
    EXPECT_EQ(f.log(), expected);
    f.clock = t0 + 602;
    node_status_scan(f.sys);
    expected.insert(expected.end(), {"Restart delay of node 1 elapsed.", "Node 1 started."});
    EXPECT_EQ(f.log(), expected);
  }
}

// A restart whose start is known to have failed never shows R: the row
// keeps the run mark the probe found, and no change back to it is logged.
TEST(NodeStatusScan, AFailedRestartKeepsTheFoundMark) {
  enum class Found { Dead, Missing };
  struct Case {
    const char* what;
    Found found;
    std::string command;
    bool missing_interpreter;
    std::string failure;  // the log line after "Restart delay ..."
  };
  const Case cases[] = {
      {"an interpreter that does not exist, node down", Found::Dead, "x -c true", true,
       "Node 1 could not be started: %s: No such file or directory."},
      {"an interpreter that does not exist, no marker", Found::Missing, "x -c true", true,
       "Node 1 could not be started: %s: No such file or directory."},
      {"a command of blanks alone", Found::Dead, "   ", false, "Node 1 could not be started: its command has no words."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.sys.config.restart_mode = 2;
    f.sys.nodes[1].restart_enabled = 1;
    if (c.missing_interpreter) f.sys.command_interpreter = f.path("missing-sh");
    f.sys.start_commands[1].start_command = c.command;
    f.write("bbbsnode", node_record(0, 0, ""));
    if (c.found == Found::Dead) f.marker(1, std::to_string(lctest::dead_pid()));
    const RunState found = c.found == Found::Dead ? RunState::Down : RunState::NotRunning;
    // Last seen running long ago: the first scan restarts the node.
    node_status_scan(f.sys);
    std::string failure = c.failure;
    if (const std::size_t at = failure.find("%s"); at != std::string::npos) failure.replace(at, 2, f.path("missing-sh"));
    Lines expected;
    if (c.found == Found::Dead) expected.push_back("Status of node 1 changed to 'down'.");
    expected.insert(expected.end(), {"Restart delay of node 1 elapsed.", failure});
    EXPECT_EQ(f.log(), expected);
    EXPECT_EQ(f.sys.nodes[1].run_state, found);
    f.clock += 1;
    node_status_scan(f.sys);
    EXPECT_EQ(f.log(), expected);
    EXPECT_EQ(f.sys.nodes[1].run_state, found);
  }
}

TEST(NodeStatusScan, BeginningAndEndOfACall) {
  struct Case {
    const char* what;
    std::string caller;
    std::int32_t lcb_entries;
    bool recorded;
    bool bulletin;
    std::vector<int> pauses;  // of retries
  };
  const Case cases[] = {
      {"a caller in the user file", "John Smith", 10, true, true, {}},
      // The bulletin's five attempts at the database that was never written.
      {"a caller not in the user file: only the bulletin", "NOBODY", 10, false, true, lctest::kFiveAttempts},
      {"no bulletin with lcb_entries -1", "John Smith", -1, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.sys.config.lcb_entries = c.lcb_entries;
    f.write("bbbsuser.dat", lctest::user_file({{"JOHN SMITH", "ROAD", "TOWN", 10}}));
    f.write("bbbsnode", node_record(1, 28800, c.caller) + node_record(0, 0, ""));
    const std::time_t t0 = f.clock;
    node_status_scan(f.sys);
    EXPECT_EQ(f.sys.nodes[1].logged_in, 1);
    EXPECT_EQ(f.wakes, 1);

    // A later scan that still sees the call changes nothing.
    f.sys.redraw_pending = false;
    f.clock = t0 + 60;
    node_status_scan(f.sys);
    EXPECT_EQ(f.wakes, 1);
    EXPECT_FALSE(std::filesystem::exists(f.path("tarnlcu.dat")));

    f.write("bbbsuser.dat", lctest::user_file({{"JOHN SMITH", "ROAD", "TOWN", 13}}));
    // The record that shows the end gives the speed.
    f.write("bbbsnode", node_record(0, 31200, c.caller) + node_record(0, 0, ""));
    f.clock = t0 + 600;
    node_status_scan(f.sys);
    EXPECT_EQ(f.sys.nodes[1].logged_in, 0);
    EXPECT_EQ(f.wakes, 2);
    std::string db = f.read("tarnlcu.dat");
    if (c.recorded) {
      ASSERT_EQ(db.size(), 125u);
      EXPECT_EQ(lctest::load_text(db, 0, 30), "JOHN SMITH");
      EXPECT_EQ(lctest::load_text(db, 60, 30), "TOWN");
      EXPECT_EQ(lctest::load32(db, 90), static_cast<std::uint32_t>(t0));
      EXPECT_EQ(lctest::load32(db, 94), static_cast<std::uint32_t>(t0 + 600));
      EXPECT_EQ(lctest::load16(db, 98), 3);
      EXPECT_EQ(db[120], 1);
      EXPECT_EQ(lctest::load32(db, 121), 31200u);
      EXPECT_EQ(f.sys.nodes[1].login_name, "JOHN SMITH");
    } else {
      EXPECT_TRUE(db.empty());
    }
    EXPECT_EQ(f.pauses, c.pauses);
    std::string bulletin = f.read("tarnlcb.ans");
    EXPECT_EQ(!bulletin.empty(), c.bulletin);
    if (c.bulletin) {
      EXPECT_EQ(bulletin.find("JOHN SMITH") != std::string::npos, c.recorded);
    }
  }
}

// The records a scan may see on one node, one per scan, and the calls they
// make: a record that shows another caller, or the same caller with another
// login time, with no idle record seen between, ends the earlier call at
// the scan that noticed it and begins the next. The same caller is told by
// the lookup's key (another case, Ä Ö folded, are the same name).
TEST(NodeStatusScan, EveryCallIsRecordedOnceWhateverTheScansSee) {
  struct Seen {
    std::string name;  // "": the idle record
    std::uint16_t login_clock = 0x0A05;  // 10:05
  };
  struct Case {
    const char* what;
    std::vector<Seen> scans;  // an idle record follows the last
    std::vector<std::string> calls;  // the names recorded, oldest first
    std::vector<std::time_t> ends;  // their logout times, as offsets of the scans
    bool noticed;  // the log says a call ended unseen
  };
  const Case cases[] = {
      {"an idle record between", {{"Ann"}, {""}, {"Bob"}}, {"ANN", "BOB"}, {1, 3}, false},
      {"no idle record between", {{"Ann"}, {"Bob"}}, {"ANN", "BOB"}, {1, 2}, true},
      {"the same name with a new login time", {{"Ann"}, {"Ann", 0x0A07}}, {"ANN", "ANN"}, {1, 2}, true},
      {"the same caller in another case", {{"Ann"}, {"ANN"}, {"ann"}}, {"ANN"}, {3}, false},
      {"the same caller with \x99 folded", {{"J\x99rg"}, {"JORG"}, {"J\x94rg"}}, {"JORG"}, {3}, false},
      {"three callers, none idle between", {{"Ann"}, {"Bob"}, {"Ann"}}, {"ANN", "BOB", "ANN"}, {1, 2, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.write("bbbsuser.dat", lctest::user_file({{"ANN", "", "ANNTOWN"}, {"BOB", "", "BOBTOWN"}, {"JORG"}}));
    const std::time_t t0 = f.clock;
    std::vector<Seen> scans = c.scans;
    scans.push_back({""});
    for (std::size_t i = 0; i < scans.size(); ++i) {
      std::string rec = node_record(scans[i].name.empty() ? 0 : 1, 9600, scans[i].name);
      testutil::store16(rec, 8, scans[i].login_clock);
      f.write("bbbsnode", rec);
      f.clock = t0 + static_cast<std::time_t>(i);
      node_status_scan(f.sys);
    }
    const std::string db = f.read("tarnlcu.dat");
    EXPECT_EQ(lctest::record_names(db), c.calls);
    EXPECT_EQ(db.size(), 125 * c.ends.size());
    for (std::size_t k = 0; k < c.ends.size() && 125 * (k + 1) <= db.size(); ++k) {
      EXPECT_EQ(lctest::load32(db, 125 * k + 94), static_cast<std::uint32_t>(t0 + c.ends[k])) << "call " << k;
      EXPECT_EQ(db[125 * k + 120], 1) << "call " << k;
    }
    const std::vector<std::string> log = f.log();
    const bool noticed =
        std::find(log.begin(), log.end(),
                  "New call on node 1 with no end seen: the last call ends here.") != log.end();
    EXPECT_EQ(noticed, c.noticed);
  }
}

// The caller is looked up in the user file by the whole 34-byte name of the
// node status record, not by the 28 characters the row shows: a longer name
// is found (and its call recorded) only so.
TEST(NodeStatusScan, TheCallerIsFoundByTheWholeNameField) {
  for (std::size_t length : {29u, 33u, 34u}) {
    SCOPED_TRACE(testing::Message() << length << " characters");
    std::string name;
    for (std::size_t i = 0; i < length; ++i) name += static_cast<char>('A' + i % 26);
    Fixture f;
    f.write("bbbsuser.dat", lctest::user_file({{name, "ROAD", "LONGTOWN"}}));
    f.write("bbbsnode", node_record(1, 28800, name));
    node_status_scan(f.sys);
    EXPECT_EQ(f.sys.nodes[1].user_name, name.substr(0, 28));
    EXPECT_EQ(f.sys.nodes[1].login_name, name.substr(0, 28));
    EXPECT_EQ(f.sys.lastcallers->snapshots[1].city, "LONGTOWN");
  }
}

// During a call every field shown on the row is followed at once: a change
// asks for a redraw and wakes the main loop; a scan that changes nothing does
// not.
TEST(NodeStatusScan, AChangeOnTheRowDuringACallIsRedrawn) {
  struct Case {
    const char* what;
    std::string later;  // node 1's record in the later scan
    bool redraw;
  };
  const Case cases[] = {
      {"nothing changed", node_record(1, 28800, "JOHN SMITH", "johnny"), false},
      {"the caller starts downloading", node_record(5, 28800, "JOHN SMITH", "johnny"), true},
      {"another speed", node_record(1, 33600, "JOHN SMITH", "johnny"), true},
      {"the speed mark", node_record(1, 28800, "JOHN SMITH", "johnny", 1), true},
      {"another name", node_record(1, 28800, "JOHN SMITHE", "johnny"), true},
      {"another nick", node_record(1, 28800, "JOHN SMITH", "jo"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.write("bbbsuser.dat", lctest::user_file({{"JOHN SMITH"}}));
    f.write("bbbsnode", node_record(1, 28800, "JOHN SMITH", "johnny"));
    node_status_scan(f.sys);
    ASSERT_EQ(f.sys.nodes[1].logged_in, 1);
    f.sys.redraw_pending = false;
    const int wakes = f.wakes;
    f.write("bbbsnode", c.later);
    node_status_scan(f.sys);
    EXPECT_EQ(f.sys.redraw_pending, c.redraw);
    EXPECT_EQ(f.wakes > wakes, c.redraw);
    EXPECT_EQ(f.sys.nodes[1].logged_in, 1);
  }
}

// One missing or locked file costs one scan its retries once, not once per
// node: the following nodes take the same failure at once. The next scan
// tries again.
TEST(NodeStatusScan, AFileThatFailsIsTriedOncePerScan) {
  Fixture f;
  int pauses = 0;
  f.sys.sleep = [&](int) { ++pauses; };
  f.sys.config.lcb_entries = -1;
  std::string calls;
  for (int n = 1; n <= 4; ++n) calls += node_record(1, 9600, "CALLER " + std::to_string(n));
  f.write("bbbsnode", calls);
  // No user file: every lookup fails.
  node_status_scan(f.sys);
  EXPECT_EQ(pauses, 5);
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(f.sys.nodes[static_cast<std::size_t>(n)].logged_in, 1) << n;
    EXPECT_EQ(f.sys.nodes[static_cast<std::size_t>(n)].login_name, "") << n;
    f.sys.nodes[static_cast<std::size_t>(n)].logged_in = 0;
  }
  node_status_scan(f.sys);
  EXPECT_EQ(pauses, 10);

  // The database held by another program (deny-read-write): the appends of
  // three ends of calls and the bulletin's reading wait once each.
  f.write("bbbsuser.dat", lctest::user_file({{"CALLER"}}));
  for (int n = 1; n <= 4; ++n) f.sys.nodes[static_cast<std::size_t>(n)].logged_in = 0;
  node_status_scan(f.sys);
  f.write("tarnlcu.dat", "");
  platform::File holder;
  ASSERT_TRUE(holder.open(f.path("tarnlcu.dat"), platform::Access::Read, platform::Share::DenyReadWrite,
                          platform::Mode::Binary));
  f.sys.config.lcb_entries = 10;
  pauses = 0;
  f.write("bbbsnode", node_record(0, 0, "") + node_record(0, 0, "") + node_record(0, 0, "") +
                          node_record(1, 9600, "CALLER 4"));
  node_status_scan(f.sys);
  EXPECT_EQ(pauses, 10);
  EXPECT_EQ(f.sys.nodes[3].logged_in, 0);
  EXPECT_EQ(f.sys.nodes[4].logged_in, 1);
  holder.close();
  EXPECT_EQ(f.read("tarnlcu.dat"), "");
}

TEST(MonitorThread, ScansUntilStopped) {
  struct Case {
    const char* mode;
    int watch_limit;  // 0: polled
  };
  for (const Case c : {Case{"polled", 0}, Case{"heard, safety scans", -1}}) {
    Fixture f;
    f.sys.watch_limit = c.watch_limit;
    f.sys.full_scan_ms = 20;
    f.write("bbbsuser.dat", lctest::user_file({{"SOMEONE"}}));
    f.write("bbbsnode", node_record(2, 14400, "SOMEONE"));
    platform::Thread t;
    ASSERT_TRUE(t.start(65536, [&] { monitor_thread(f.sys); }));
    for (int i = 0; i < 1000 && f.wakes.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    request_stop(f.sys);
    ASSERT_TRUE(t.join(10000)) << c.mode;
    EXPECT_GE(f.wakes.load(), 2) << c.mode;  // the first redraw stays pending: every scan wakes
    std::lock_guard<platform::ScreenLock> hold(f.sys.screen_lock);
    EXPECT_TRUE(f.sys.redraw_pending) << c.mode;
    EXPECT_EQ(f.sys.nodes[1].speed, 14400u) << c.mode;
  }
}


// What the scans tell the alerts, the status files and the metrics: each
// run-state change once, "left down" where no restart will come, a restart
// before its start, a start that fails, and the end of every scan.
TEST(NodeStatusScan, ReportsItsEvents) {
  struct Case {
    const char* what;
    std::uint8_t restart_enabled;
    std::string interpreter;
    std::vector<std::pair<EventKind, int>> expect;
  };
  using K = EventKind;
  const Case cases[] = {
      {"no restart for it: left down", 0, "/bin/sh", {{K::NodeRunning, 1}, {K::NodeLeftDown, 1}}},
      {"a restart follows", 1, "/bin/sh",
       {{K::NodeRunning, 1}, {K::NodeDown, 1}, {K::NodeRestarted, 1}, {K::NodeStarted, 1}}},
      {"the restart cannot run", 1, "/no/such/interpreter",
       {{K::NodeRunning, 1}, {K::NodeDown, 1}, {K::NodeRestarted, 1}, {K::StartFailed, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    std::mutex mu;
    std::vector<std::pair<EventKind, int>> seen;
    int scans = 0;
    f.sys.event_sink = [&](const Event& e) {
      std::lock_guard<std::mutex> lk(mu);
      if (e.kind == K::ScanDone) {
        ++scans;
      } else {
        seen.emplace_back(e.kind, e.node);
      }
    };
    f.sys.command_interpreter = c.interpreter;
    const std::time_t t0 = run_node_1(f, 1, c.restart_enabled);
    f.marker(1, std::to_string(lctest::dead_pid()));
    f.clock = t0 + 300;
    node_status_scan(f.sys);
    f.clock = t0 + 301;
    node_status_scan(f.sys);
    std::lock_guard<std::mutex> lk(mu);
    EXPECT_EQ(seen, c.expect);
    EXPECT_EQ(scans, 3);
  }
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// The monitor's restart of a node without a start command hands its
// message to the console thread: the scan neither draws nor waits for a key.
TEST(NodeStatusScan, ARestartMessageWaitsForTheConsoleThread) {
  Fixture f;
  console::HeadlessTerminal term;
  console::Console con(term);
  con.waits_release = std::this_thread::get_id();
  f.sys.console = &con;
  term.push_key('x');
  f.sys.config.restart_mode = 1;
  f.sys.nodes[1].restart_enabled = 1;
  f.sys.start_commands[1].start_command = "-";
  f.write("bbbsnode", node_record(0, 0, ""));
  f.marker(1, std::to_string(lctest::dead_pid()));
  platform::Thread monitor;
  ASSERT_TRUE(monitor.start(65536, [&] { node_status_scan(f.sys); }));
  ASSERT_TRUE(monitor.join(10000));
  EXPECT_EQ(f.log(), (Lines{"Status of node 1 changed to 'down'.", "Restart delay of node 1 elapsed."}));
  ASSERT_EQ(f.sys.operator_messages.size(), 1u);
  EXPECT_EQ(f.sys.operator_messages[0].text, "No command string for this node! Check tarnext.cfg");
  EXPECT_EQ(term.pending_keys(), 1u);
  EXPECT_EQ(term.presents, 0);
  EXPECT_EQ(con.windows.count(), 0);
}

// A manual start counts as running: a restart that was due does not start
// the node a second time while it comes up.
TEST(NodeStatusScan, AManualStartPutsTheRestartOff) {
  Fixture f;
  f.sys.config.restart_mode = 1;
  f.sys.nodes[1].restart_enabled = 1;
  f.sys.start_commands[1].start_command = "x -c true";
  f.write("bbbsnode", node_record(0, 0, ""));
  {
    std::lock_guard<platform::ScreenLock> hold(f.sys.screen_lock);
    start_node(f.sys, 1);
  }
  EXPECT_EQ(f.sys.nodes[1].last_running, f.clock);
  // The started node has not yet written its marker; an old one says Down.
  f.marker(1, std::to_string(lctest::dead_pid()));
  f.clock += 1;
  node_status_scan(f.sys);
  EXPECT_EQ(f.log(), (Lines{"Node 1 started.", "Status of node 1 changed to 'down'."}));
  // The delay counts from the start.
  f.clock += 5 * 60;
  node_status_scan(f.sys);
  EXPECT_EQ(f.log(), (Lines{"Node 1 started.", "Status of node 1 changed to 'down'.",
                            "Restart delay of node 1 elapsed.", "Node 1 started."}));
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// The table a one-off listing sees: the records and run states as a scan
// copies them, and none of a scan's events.
TEST(ReadNodeTable, CopiesWithoutEvents) {
  Fixture f;
  f.sys.bbbs.node_count = 3;
  f.sys.nodes[2].restart_enabled = 1;
  f.sys.start_commands[2].start_command = "x -c true";
  f.write("bbbsuser.dat", lctest::user_file({{"JOHN SMITH"}}));
  f.write("bbbsnode", node_record(5, 28800, "JOHN SMITH", "johnny", 1) + node_record(0, 0, "LAST ONE", "last") +
                          node_record(1, 0, "SYSOP"));
  f.marker(1, live_pid());
  f.marker(2, std::to_string(lctest::dead_pid()));
  EXPECT_EQ(read_node_table(f.sys), 3);
  const NodeState* n = f.sys.nodes.data();
  EXPECT_EQ(n[1].user_name, "JOHN SMITH");
  EXPECT_EQ(n[1].nick, "johnny");
  EXPECT_EQ(n[1].speed, 28800u);
  EXPECT_EQ(n[1].speed_mark, 1);
  EXPECT_EQ(n[1].activity, 5);
  EXPECT_EQ(n[1].run_state, RunState::Running);
  EXPECT_EQ(n[2].user_name, "LAST ONE");
  EXPECT_EQ(n[2].run_state, RunState::Down);
  EXPECT_EQ(n[3].run_state, RunState::NotRunning);
  // No login recorded, no restart, nothing logged or written, nobody woken.
  EXPECT_EQ(n[1].logged_in, 0);
  EXPECT_EQ(n[1].login_name, "");
  EXPECT_TRUE(f.log().empty());
  EXPECT_FALSE(std::filesystem::exists(f.path("tarnlcu.dat")));
  EXPECT_FALSE(std::filesystem::exists(f.path("tarnlcb.ans")));
  EXPECT_EQ(f.wakes, 0);

  std::filesystem::remove(f.path("bbbsnode"));
  EXPECT_EQ(read_node_table(f.sys), -1);
}

}  // namespace
}  // namespace tarn
