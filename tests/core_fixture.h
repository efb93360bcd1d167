// A System with a headless console of 80 x 25 and a fixed clock, in a
// temporary directory.
#pragma once

#include <cstdlib>
#include <ctime>
#include <memory>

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
    sys.now = [this] { return clock; };
    sys.wake = [this] { ++wakes; };
    sys.config.screen_rate = 100;
    sys.config.node_rate = 100;
    sys.config.saver_timeout = -1;
    sys.config.log_file = "-";
    sys.bbbs.stat_path = tmp.file("bbbsstat.dat");
  }
  testutil::TempDir tmp;
  console::HeadlessTerminal term;
  console::Console con;
  System sys;
  MainState ms;
  std::time_t clock = 1703441109;  // 24.12.2023 18:05:09 UTC
  int wakes = 0;
};

}  // namespace tarn
