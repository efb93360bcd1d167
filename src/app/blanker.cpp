#include "app/blanker.h"

#include <algorithm>
#include <cassert>

#include "console/colors.h"
#include "console/console.h"
#include "screens/overview.h"

namespace tarn {
namespace {

// The blank: black until a key, which is consumed. Windows that workers
// queued meanwhile show over the black, and the black is back as soon as
// each closes.
void blank_until_key(System& sys) {
  console::Console& c = *sys.console;
  for (;;) {
    c.screen.set_attr(element_color(Element::Blank));
    c.screen.clear();
    show_operator_messages(sys, true);
    // Windows queued meanwhile wake the wait (the worker's wake-up).
    const int k = c.read_key_within(1000);
    if (k == console::kNoKey) continue;
    if (k == 0) c.read_key(true);
    return;
  }
}

}  // namespace

bool blanks(const System& sys) { return sys.config.saver_timeout > 0; }

std::int64_t blank_ticks(const System& sys) {
  return std::max<std::int64_t>(1, std::int64_t{sys.config.saver_timeout} * 1000 / sys.config.screen_rate);
}

void blanker_check(System& sys, MainState& ms) {
  assert(sys.screen_lock.held_by_me());
  if (ms.idle_ticks > 32000) ms.idle_ticks = 0;
  // Ticks of saver_timeout seconds, in 64 bits (a huge timeout never blanks
  // instead of overflowing), and at least one: since a key clears the count,
  // a count of 0 would blank the screen after every key (ticks longer than a
  // second made every timeout 0 when counted as whole ticks per second).
  // A timeout of 0 would blank at every tick without a key, leaving no key
  // alive: it never blanks, as a negative one.
  if (!blanks(sys)) return;
  if (ms.idle_ticks < blank_ticks(sys)) return;
  console::Screen& s = sys.console->screen;
  blank_until_key(sys);
  ms.blank_ended = true;
  s.move(0, 0);
  s.set_attr(element_color(Element::PlainText));
  draw_status_line(sys, ms, true);
  ms.idle_ticks = 0;
}

}  // namespace tarn
