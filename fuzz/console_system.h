// A System with a headless console (80 x 25 unless told) and retries that
// do not pause, on the heap (the fuzz targets run many inputs in one
// process); and a screen's characters as text, a line per row.
#pragma once

#include <memory>
#include <string>

#include "app/feature_states.h"
#include "console/console.h"
#include "core/state.h"

namespace fuzz {

struct ConsoleSystem {
  explicit ConsoleSystem(int height = 25)
      : term(std::make_unique<tarn::console::HeadlessTerminal>(80, height)),
        con(std::make_unique<tarn::console::Console>(*term)),
        sys(std::make_unique<tarn::System>()),
        features(std::make_unique<tarn::FeatureStates>(*sys)) {
    sys->console = con.get();
    con->lock = &sys->screen_lock;
    sys->sleep = [](int) {};
  }
  std::unique_ptr<tarn::console::HeadlessTerminal> term;
  std::unique_ptr<tarn::console::Console> con;
  std::unique_ptr<tarn::System> sys;
  std::unique_ptr<tarn::FeatureStates> features;
};

inline std::string screen_text(const tarn::console::Screen& s) {
  std::string out;
  for (int y = 0; y < s.height(); ++y) {
    for (int x = 0; x < s.width(); ++x) out += static_cast<char>(s.at(x, y).ch);
    out += '\n';
  }
  return out;
}

}  // namespace fuzz
