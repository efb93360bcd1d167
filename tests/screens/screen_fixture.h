// A System on a headless console that keeps a copy of the screen at every
// key wait, in a temporary directory that doubles as the bulletin directory.
// The screen lock is held, as the key dispatch holds it.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "core/state.h"
#include "test_util.h"
#include "texts.h"
#include "recording_terminal.h"

namespace tarn {

using WaitRecorder = testutil::RecordingTerminal;

struct ScreenFixture {
  explicit ScreenFixture(int width = 80, int height = 25) : term(width, height), con(term) {
    sys.console = &con;
    sys.sleep = [this](int ms) { pauses.push_back(ms); };
    sys.bbbs.bulletin_dir = tmp.dir();
    sys.screen_lock.lock();
  }
  ~ScreenFixture() {
    if (sys.screen_lock.held_by_me()) sys.screen_lock.unlock();
  }
  console::Screen& screen() { return con.screen; }

  testutil::TempDir tmp;
  WaitRecorder term;
  console::Console con;
  System sys;
  std::vector<int> pauses;
};

using testtext::kExit;
using testtext::kShortExit;

// Rows of a screen with trailing blanks removed.
inline std::vector<std::string> rows_of(const console::Screen& s) {
  std::vector<std::string> r;
  for (int y = 0; y < s.height(); ++y) r.push_back(s.row_trimmed(y));
  return r;
}

inline bool all_blank(const console::Screen& s) {
  for (int y = 0; y < s.height(); ++y)
    if (!s.row_trimmed(y).empty()) return false;
  return true;
}

}  // namespace tarn
