// A System on a headless console that keeps a copy of the screen at every
// key wait, in a temporary directory that doubles as the bulletin directory.
// The screen lock is held, as the key dispatch holds it.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "core/state.h"
#include "system_fixture.h"
#include "test_util.h"
#include "texts.h"
#include "recording_terminal.h"

namespace tarn {

using WaitRecorder = testutil::RecordingTerminal;

struct ScreenFixture : SystemFixture {
  explicit ScreenFixture(int width = 80, int height = 25) : SystemFixture({.width = width, .height = height}) {
    sys.bbbs.bulletin_dir = tmp.dir();
  }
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
