// The main loop and the monitor thread over one System, as in the program:
// the monitor records calls while the main loop draws. This is where the two
// threads meet on the screen lock (the thread-sanitizer build runs it too).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/tick_loop.h"
#include "core_fixture.h"
#include "lastcallers/lc_fixture.h"
#include "monitor/node_monitor.h"
#include "platform/thread.h"

namespace tarn {
namespace {

// One 58-byte node status record: activity, speed and name at their offsets.
std::string node_record(std::uint8_t activity, const std::string& name) {
  std::string b(58, '\0');
  b[3] = static_cast<char>(activity);
  testutil::store32(b, 4, activity != 0 ? 28800 : 0);
  testutil::store_text(b, 24, name);
  return b;
}

// The main loop's ticks take the screen lock themselves: the test starts
// without it.
struct BesideMonitor : CoreFixture {
  BesideMonitor() {
    sys.screen_lock.unlock();
    sys.config.config_dir = tmp.dir();
    sys.config.log_file = tmp.file("tarn.log");
    sys.config.lcb_file = tmp.file("tarnlcb.ans");
    sys.config.lc_entries = 100;
    sys.config.lcb_entries = 10;
    sys.config.lcb_local = 1;
    sys.bbbs.node_count = 3;
    sys.bbbs.node_dir = tmp.dir();
    sys.bbbs.user_path = tmp.file("bbbsuser.dat");
    sys.bbbs.node_status_path = tmp.file("bbbsnode");
  }

  // The node status file, replaced whole so that a scan never reads half of it.
  void put_status(const std::vector<std::string>& names) {
    std::string bytes;
    for (const std::string& name : names) bytes += node_record(name.empty() ? 0 : 1, name);
    testutil::write_file(tmp.file("bbbsnode.new"), bytes);
    std::rename(tmp.file("bbbsnode.new").c_str(), tmp.file("bbbsnode").c_str());
  }

  // Runs main-loop ticks until `done` holds (checked with the screen lock
  // held); false when it has not after many ticks.
  bool tick_until(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      tick_draw(sys, ms);
      tick_key(sys, ms);
      bool ok = done();
      sys.screen_lock.unlock();
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST(MainLoopBesideMonitor, EveryCallIsShownAndRecorded) {
  BesideMonitor f;
  const std::vector<std::string> callers = {"ANNA", "BERT", "CARL", "DORA", "EMIL", "FRIDA"};
  std::string users;
  for (const std::string& name : callers) users += lctest::user_record({name});
  testutil::write_file(f.tmp.file("bbbsuser.dat"), users);
  f.put_status({"", "", ""});

  platform::Thread monitor;
  ASSERT_TRUE(monitor.start(65536, [&] { monitor_thread(f.sys); }));
  for (std::size_t call = 0; call < callers.size(); ++call) {
    SCOPED_TRACE(callers[call]);
    const int node = static_cast<int>(call % 3) + 1;
    std::vector<std::string> on_line(3);
    on_line[static_cast<std::size_t>(node - 1)] = callers[call];
    f.put_status(on_line);
    EXPECT_TRUE(f.tick_until([&] {
      return f.con.screen.row_text(3 + node).substr(5, callers[call].size()) == callers[call];
    })) << "the caller shows on node "
        << node << "'s row";
    f.put_status({"", "", ""});
    EXPECT_TRUE(f.tick_until([&] {
      return testutil::read_file(f.tmp.file("tarnlcu.dat")).size() == (call + 1) * 125;
    })) << "the call is recorded when it ends";
  }
  request_stop(f.sys);
  ASSERT_TRUE(monitor.join(10000));

  EXPECT_EQ(lctest::record_names(testutil::read_file(f.tmp.file("tarnlcu.dat"))), callers);
  const std::string bulletin = testutil::read_file(f.tmp.file("tarnlcb.ans"));
  EXPECT_LT(bulletin.find("FRIDA"), bulletin.find("EMIL")) << "newest first";
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(f.sys.nodes[static_cast<std::size_t>(n)].logged_in, 0) << n;
}

}  // namespace
}  // namespace tarn
