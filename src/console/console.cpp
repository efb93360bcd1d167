#include "console/console.h"

#include <cassert>

#include "platform/signals.h"

namespace tarn::console {

int Console::read_key(bool wait) {
  assert(held_by_me());
  if (!wait) return terminal->read_key(0);
  refresh();
  const int fd = terminal->input_fd();
  const bool release = lock != nullptr && fd >= 0 && std::this_thread::get_id() == waits_release;
  if (!release) return terminal->read_key(-1);
  for (;;) {
    const int k = terminal->read_key(0);
    if (k != kNoKey) return k;
    lock->unlock();
    platform::sleep_or_wake(250, fd);
    lock->lock();
    // What changed on the model meanwhile (a window of the same thread stays
    // on top of it) is shown before waiting on.
    refresh();
  }
}

}  // namespace tarn::console
