// The outputs thread: the status file at start and after row changes, never
// twice within the spacing; the metrics file on its period with the counts
// the events brought.
#include "outputs/outputs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/thread.h"
#include "system_fixture.h"
#include "test_util.h"

namespace tarn {
namespace {

using Clock = std::chrono::steady_clock;

// Waits up to ten seconds for `done`; false when it never came.
template <typename F>
bool within_10s(F done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(Outputs, StatusAtStartAndAfterChangesAtMostOncePerSpacing) {
  SystemFixture f({.console = false, .hold_lock = false});
  testutil::TempDir tmp;
  f.sys.bbbs.node_count = 3;
  f.sys.config.config_dir = tmp.dir();
  f.sys.config.named.status_json = tmp.file("who.json");
  f.sys.config.named.metrics_file = tmp.file("tarn.prom");
  Outputs out(f.sys, [](int code) { return code == 0 ? std::string("Nobody") : std::string("Busy"); });
  out.metrics_ms = 100;
  out.status_spacing = std::chrono::milliseconds(1500);
  ASSERT_TRUE(out.wanted());

  // Each replacement of the JSON, when it happened.
  std::mutex mu;
  std::vector<Clock::time_point> writes;
  const std::string json = f.sys.config.named.status_json;
  platform::set_file_change_hook([&](platform::Change kind, const std::string&, const std::string& to) {
    if (kind == platform::Change::Rename && to == json) {
      std::lock_guard<std::mutex> lk(mu);
      writes.push_back(Clock::now());
    }
    return 0;
  });
  auto written = [&] {
    std::lock_guard<std::mutex> lk(mu);
    return writes.size();
  };
  auto change = [&](const std::string& name) {
    {
      std::lock_guard<platform::ScreenLock> hold(f.sys.screen_lock);
      f.sys.nodes[2].user_name = name;
      f.sys.nodes[2].activity = 1;
    }
    Event e;
    e.kind = EventKind::ScanDone;
    out.take(e);
  };

  platform::Thread t;
  ASSERT_TRUE(t.start(65536, [&] { out.run(); }));
  EXPECT_TRUE(within_10s([&] { return written() >= 1; })) << "no status file at start";
  EXPECT_EQ(testutil::read_file(json).find("\"name\": \"FIRST\""), std::string::npos);
  change("FIRST");
  EXPECT_TRUE(within_10s([&] { return testutil::read_file(json).find("\"name\": \"FIRST\"") != std::string::npos; }));
  for (const char* name : {"SECOND", "THIRD", "FOURTH"}) change(name);
  EXPECT_TRUE(within_10s([&] { return testutil::read_file(json).find("\"name\": \"FOURTH\"") != std::string::npos; }));
  // A scan without a change writes nothing.
  const std::size_t before = written();
  Event scan;
  scan.kind = EventKind::ScanDone;
  out.take(scan);

  // The counts of the events reach the metrics.
  for (EventKind k : {EventKind::CallRecorded, EventKind::CallRecorded, EventKind::MessageSent}) {
    Event e;
    e.kind = k;
    out.take(e);
  }
  Event restart;
  restart.kind = EventKind::NodeRestarted;
  restart.node = 3;
  out.take(restart);
  EXPECT_TRUE(within_10s([&] {
    const std::string m = testutil::read_file(tmp.file("tarn.prom"));
    return m.find("tarn_calls_recorded_total 2\n") != std::string::npos &&
           m.find("tarn_messages_sent_total 1\n") != std::string::npos &&
           m.find("tarn_node_restarts_total{node=\"3\"} 1\n") != std::string::npos;
  })) << testutil::read_file(tmp.file("tarn.prom"));

  request_stop(f.sys);
  ASSERT_TRUE(t.join(10000)) << "the outputs thread did not stop";
  platform::set_file_change_hook(nullptr);
  std::lock_guard<std::mutex> lk(mu);
  EXPECT_EQ(writes.size(), before);
  // At start, FIRST, then SECOND to FOURTH together: never two within the spacing.
  ASSERT_GE(writes.size(), 3u);
  EXPECT_LE(writes.size(), 4u);
  for (std::size_t i = 1; i < writes.size(); ++i) {
    EXPECT_GE(writes[i] - writes[i - 1], std::chrono::milliseconds(1490)) << i;
  }
  EXPECT_NE(testutil::read_file(json).find("\"name\": \"FOURTH\""), std::string::npos);
}

}  // namespace
}  // namespace tarn
