#include "console/console.h"

#include <cassert>

#include "platform/signals.h"

namespace tarn::console {

namespace {

// Whether a wait on the calling thread gives the screen lock up: only on the
// console thread, with the lock held, on a terminal that can say when a key
// arrives.
bool releases_lock(const Console& c) {
  return c.lock != nullptr && c.terminal->input_fd() >= 0 && std::this_thread::get_id() == c.waits_release &&
         c.lock->held_by_me();
}

}  // namespace

int Console::read_key(bool wait) {
  assert(held_by_me());
  if (!wait) return terminal->read_key(0);
  refresh();
  if (!releases_lock(*this)) return terminal->read_key(-1);
  for (;;) {
    const int k = read_key_within(250);
    if (k != kNoKey) return k;
  }
}

int Console::read_key_within(int ms) {
  refresh();
  const int k = terminal->read_key(0);
  if (k != kNoKey || ms <= 0) return k;
  if (!releases_lock(*this)) return terminal->read_key(ms);
  {
    const platform::ScreenLockGap gap(*lock);
    platform::sleep_or_wake(ms, terminal->input_fd());
  }
  if (beneath_windows && windows.any_open()) windows.redraw_beneath(beneath_windows);
  // What changed on the model meanwhile (a resize) is shown before reading.
  refresh();
  return terminal->read_key(0);
}

}  // namespace tarn::console
