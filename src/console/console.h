// The console: the screen model, its pop-up windows and the terminal that
// shows it. Used only by the thread that holds the screen lock.
#pragma once

#include <functional>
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

  // Draws afresh what lies beneath the open windows (the main screen under
  // a prompt, so that it never stands stale while the operator types). A
  // waiting read runs it each time it wakes while a window is open, and the
  // windows stay on top with their text. Console thread, lock held.
  std::function<void()> beneath_windows;

  // Whether the calling thread may use the console: it holds the lock (a
  // console without a lock, as in the console's own tests, has no owner).
  bool held_by_me() const { return lock == nullptr || lock->held_by_me(); }

  // Shows the model on the terminal.
  void refresh() { terminal->present(screen); }
  // One key code: without waiting (kNoKey when none), or waiting (the screen
  // is refreshed first; kEndOfInput at the end of input).
  int read_key(bool wait);
  // Waits up to `ms` milliseconds for a key, giving the lock up meanwhile as
  // a waiting read does (a wake-up ends the wait early); kNoKey when none
  // came. The screen is refreshed first.
  int read_key_within(int ms);
  // True on the thread whose waits give the lock up: the console thread,
  // the only one that shows windows and waits for keys. Without a
  // `waits_release` thread (tests) every thread counts.
  bool on_console_thread() const {
    return waits_release == std::thread::id{} || waits_release == std::this_thread::get_id();
  }
  int width() const { return screen.width(); }
  int height() const { return screen.height(); }
};

}  // namespace tarn::console
