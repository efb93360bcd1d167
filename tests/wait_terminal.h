// A headless console that keeps the screen as it stood at every key wait and
// can run a step there before the scripted key is taken, and a System around
// it in a temporary directory whose retry pauses are counted, not slept.
#pragma once

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "core/state.h"
#include "system_fixture.h"
#include "test_util.h"
#include "texts.h"
#include "recording_terminal.h"

namespace tarn {

using WaitTerminal = testutil::RecordingTerminal;

struct WaitFixture : SystemFixture {
  explicit WaitFixture(int width = 80, int height = 25)
      : SystemFixture({.width = width, .height = height, .hold_lock = false, .clock = 1700000000}) {
    sys.wake = [] {};
    sys.config.config_dir = tmp.dir();
    sys.config.log_file = "-";
  }

  // The rows of a screen without trailing blanks.
  static std::vector<std::string> rows(const console::Screen& s) {
    std::vector<std::string> r;
    for (int y = 0; y < s.height(); ++y) r.push_back(s.row_trimmed(y));
    return r;
  }
};

inline const std::string& kExitBar = testtext::kShortExit;

}  // namespace tarn
