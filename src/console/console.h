// The console: the screen model, its pop-up windows and the terminal that
// shows it. Used only by the thread that holds the screen lock.
#pragma once

#include <thread>

#include "console/screen.h"
#include "console/terminal.h"
#include "console/window.h"
#include "platform/thread.h"

namespace tarn::console {

struct Console {
  explicit Console(Terminal& t) : terminal(&t), screen(t.width(), t.height()), windows(screen, 3) {}

  Terminal* terminal;
  Screen screen;
  Windows windows;

  // The screen lock. A waiting read on the thread that set `waits_release`
  // gives the lock up while no key has arrived, so the workers go on while
  // the operator reads; it touches the terminal only while holding the lock.
  platform::ScreenLock* lock = nullptr;
  std::thread::id waits_release{};

  // Whether the calling thread may use the console: it holds the lock (a
  // console without a lock, as in the console's own tests, has no owner).
  bool held_by_me() const { return lock == nullptr || lock->held_by_me(); }

  // Shows the model on the terminal.
  void refresh() { terminal->present(screen); }
  // One key code: without waiting (kNoKey when none), or waiting (the screen
  // is refreshed first; kEndOfInput at the end of input).
  int read_key(bool wait);
  int width() const { return screen.width(); }
  int height() const { return screen.height(); }
};

}  // namespace tarn::console
