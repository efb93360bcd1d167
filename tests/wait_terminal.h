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
#include "test_util.h"
#include "texts.h"
#include "recording_terminal.h"

namespace tarn {

using WaitTerminal = testutil::RecordingTerminal;

struct WaitFixture {
  explicit WaitFixture(int width = 80, int height = 25) : term(width, height), con(term) {
    setenv("TZ", "UTC", 1);
    tzset();
    sys.console = &con;
    sys.now = [] { return std::time_t{1700000000}; };
    sys.wake = [] {};
    sys.sleep = [this](int) {
      ++sleeps;
      if (on_sleep) on_sleep();
    };
    sys.config.config_dir = tmp.dir();
    sys.config.log_file = "-";
  }
  std::string path(const std::string& name) const { return tmp.file(name); }
  void write(const std::string& name, const std::string& bytes) const { testutil::write_file(tmp.file(name), bytes); }

  // The rows of a screen without trailing blanks.
  static std::vector<std::string> rows(const console::Screen& s) {
    std::vector<std::string> r;
    for (int y = 0; y < s.height(); ++y) r.push_back(s.row_trimmed(y));
    return r;
  }

  testutil::TempDir tmp;
  WaitTerminal term;
  console::Console con;
  System sys;
  std::atomic<int> sleeps{0};
  // Runs inside every retry pause (on whichever thread retries).
  std::function<void()> on_sleep;
};

inline const std::string& kExitBar = testtext::kShortExit;

}  // namespace tarn
