// The one recording terminal of the tests: a headless terminal that keeps
// every screen it was shown (shots) and the screen as it stood at every
// waiting key read (waits: blank before anything was shown), and can run a
// step at each such wait before the scripted key is taken.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "console/terminal.h"

namespace testutil {

class RecordingTerminal : public tarn::console::HeadlessTerminal {
 public:
  using HeadlessTerminal::HeadlessTerminal;
  void present(const tarn::console::Screen& screen) override {
    HeadlessTerminal::present(screen);
    if (keep_shots) shots.push_back(screen);
    if (at_present) at_present();
  }
  int read_key(int timeout_ms) override {
    if (timeout_ms == -1) {
      waits.push_back(presents > 0 ? last_presented : tarn::console::Screen(width(), height()));
      if (at_wait) at_wait(waits.size());
    }
    return HeadlessTerminal::read_key(timeout_ms);
  }

  // Every screen shown, in order.
  std::vector<tarn::console::Screen> shots;
  // The screen at each waiting read, in order.
  std::vector<tarn::console::Screen> waits;
  // Runs at each waiting read (numbered from 1) before the key is taken.
  std::function<void(std::size_t)> at_wait;
  // Runs after each present (a slow terminal, for instance).
  std::function<void()> at_present;
  // Off for tests that present thousands of screens and read none back.
  bool keep_shots = true;
};

}  // namespace testutil
