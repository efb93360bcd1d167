// A System with a headless console of 80 x 25, a fixed clock and counted
// retry pauses, in a temporary directory. The test's thread holds the screen
// lock from the start, as the main thread does while a key's command runs;
// a test of code that takes the lock itself releases it first.
#pragma once

#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "console/console.h"
#include "core/main_state.h"
#include "core/state.h"
#include "test_util.h"

namespace tarn {

struct CoreFixture {
  explicit CoreFixture(int width = 80, int height = 25) : term(width, height), con(term) {
    setenv("TZ", "UTC", 1);
    tzset();
    sys.console = &con;
    con.lock = &sys.screen_lock;
    sys.now = [this] { return clock; };
    sys.wake = [this] { ++wakes; };
    sys.sleep = [this](int ms) { pauses.push_back(ms); };
    sys.config.screen_rate = 100;
    sys.config.node_rate = 100;
    sys.config.saver_timeout = -1;
    sys.config.log_file = "-";
    sys.bbbs.stat_path = tmp.file("bbbsstat.dat");
    sys.screen_lock.lock();
  }
  ~CoreFixture() {
    if (sys.screen_lock.held_by_me()) sys.screen_lock.unlock();
  }
  CoreFixture(const CoreFixture&) = delete;
  CoreFixture& operator=(const CoreFixture&) = delete;

  testutil::TempDir tmp;
  console::HeadlessTerminal term;
  console::Console con;
  System sys;
  MainState ms;
  std::time_t clock = 1703441109;  // 24.12.2023 18:05:09 UTC
  int wakes = 0;
  std::vector<int> pauses;  // of the retries, counted instead of slept
};

}  // namespace tarn
