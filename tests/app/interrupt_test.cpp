#include <gtest/gtest.h>

#include "app/app.h"
#include "core_fixture.h"
#include "monitor/node_monitor.h"

namespace tarn {
namespace {

// The interrupt exit ends the monitor and joins it before the process ends,
// and gives the terminal back holding the screen.
TEST(InterruptExit, JoinsTheWorkers) {
  CoreFixture f;
  f.sys.screen_lock.unlock();  // the interrupt comes on a thread without it
  f.sys.bbbs.node_status_path = f.tmp.file("bbbsnode");
  Workers workers;
  ASSERT_TRUE(workers.monitor.start(65536, [&] { monitor_thread(f.sys); }));
  const bool locked = interrupt_exit(f.sys, workers, &f.term);
  EXPECT_TRUE(workers.monitor.joined());
  EXPECT_TRUE(locked);
  EXPECT_TRUE(f.sys.screen_lock.held_by_me());
  EXPECT_EQ(f.term.restores, 1);
  if (locked) f.sys.screen_lock.unlock();
}

}  // namespace
}  // namespace tarn
