// The System of the console's own tests (see system_fixture.h): a console of
// 80 x 25 that gives the screen lock up while it waits, held by the test's
// thread from the start; a test of code that takes the lock itself releases
// it first.
#pragma once

#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "console/console.h"
#include "core/main_state.h"
#include "core/state.h"
#include "system_fixture.h"
#include "test_util.h"

namespace tarn {

struct CoreFixture : SystemFixture {
  explicit CoreFixture(int width = 80, int height = 25)
      : SystemFixture({.width = width, .height = height, .console_takes_lock = true}) {
    sys.config.screen_rate = 100;
    sys.config.node_rate = 100;
    sys.config.saver_timeout = -1;
    sys.config.log_file = "-";
    sys.bbbs.stat_path = tmp.file("bbbsstat.dat");
  }
};

}  // namespace tarn
