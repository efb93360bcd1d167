#include "app/tick_loop.h"

#include <algorithm>
#include <cassert>
#include <mutex>
#include <string>

#include "app/blanker.h"
#include "app/key_table.h"
#include "console/colors.h"
#include "console/console.h"
#include "platform/format.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "screens/overview.h"

namespace tarn {
namespace {

// The smallest terminal the main screen and its windows fit on.
constexpr int kMinWidth = 80;
constexpr int kMinHeight = 25;

console::Console& con(System& sys) { return *sys.console; }

// Reads a whole key without waiting into ms.last_key (kNoKey when none).
void read_key_now(System& sys, MainState& ms) {
  ms.blank_ended = false;
  int k = con(sys).read_key(false);
  if (k == console::kEndOfInput) {
    // The keyboard is gone for good (the terminal closed without a hang-up
    // signal): end as on an interrupt instead of ticking on.
    platform::raise_interrupt();
  }
  if (k < 0) {
    ms.last_key = kNoKey;
    return;
  }
  ms.last_key = k;
  if (k == 0) {
    const int scan_code = con(sys).read_key(false);
    ms.last_key = kScanKey + (scan_code < 0 ? 0 : scan_code);
  }
}

void take_resize(System& sys, MainState& ms) {
  console::Terminal& t = *con(sys).terminal;
  if (!t.take_resize()) return;
  con(sys).screen.resize(t.width(), t.height());
  refresh_main_screen(sys, ms);
}

bool too_small(const console::Console& c) { return c.width() < kMinWidth || c.height() < kMinHeight; }

// Instead of the main screen on a terminal too small for it: one centred
// line with the size needed and the size there is.
void draw_size_notice(console::Screen& s) {
  s.set_attr(element_color(Element::PlainText));
  s.clear();
  std::string text = platform::format("Tarn/2 needs %d x %d, this terminal is %d x %d", kMinWidth, kMinHeight,
                                      s.width(), s.height());
  if (text.size() > static_cast<std::size_t>(s.width())) text.resize(static_cast<std::size_t>(s.width()));
  s.move((s.width() - static_cast<int>(text.size())) / 2, s.height() / 2);
  // Clipped: a write into the last column must not scroll.
  s.put_clipped(text);
  s.move(0, 0);
}

}  // namespace

std::int32_t help_ticks_per_line(const System& sys) { return (1000 / sys.config.screen_rate) * 3; }

int ms_to_next_change(const System& sys, const MainState& ms, std::int64_t now_ms, std::int64_t mark_ms) {
  const std::int64_t rate = sys.config.screen_rate;
  // The clock's next second, a little after it so that it has turned.
  constexpr std::int64_t kPastTheSecond = 2;
  std::int64_t next = now_ms - now_ms % 1000 + 1000 + kPastTheSecond;
  const std::int32_t help_period = help_ticks_per_line(sys);
  if (help_period > 0) next = std::min(next, mark_ms + (help_period - ms.help_ticks) * rate);
  if (blanks(sys)) {
    next = std::min(next, mark_ms + std::max<std::int64_t>(blank_ticks(sys) - ms.idle_ticks, 1) * rate);
  }
  return static_cast<int>(std::max<std::int64_t>(next - now_ms, 0));
}

void tick_draw(System& sys, MainState& ms) {
  assert(!sys.screen_lock.held_by_me());
  const std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
  if (too_small(con(sys))) {
    draw_size_notice(con(sys).screen);
    con(sys).refresh();
    return;
  }
  // The help bar moves on before it is drawn: the tick that ends a line's
  // period shows the next line (drawn first and moved on after, it would
  // wait for the next wake-up, the clock's next second).
  ms.help_ticks += ms.ticks_passed;
  const std::int32_t help_period = help_ticks_per_line(sys);
  if (help_period > 0 && ms.help_ticks >= help_period) {
    ms.help_ticks = 0;
    if (++ms.help_line == kHelpLines) ms.help_line = 0;
  }
  draw_main_screen(sys, ms, sys.redraw_pending || ms.last_key != kNoKey || ms.blank_ended);
  con(sys).refresh();
}

void draw_beneath_windows(System& sys, MainState& ms) {
  assert(sys.screen_lock.held_by_me());
  if (con(sys).screen.clears() != ms.main_screen_clears || too_small(con(sys))) return;
  draw_main_screen(sys, ms, true);
}

namespace {

// tick_key once the lock is taken.
void key_with_lock(System& sys, MainState& ms) {
  assert(sys.screen_lock.held_by_me());
  read_key_now(sys, ms);
  take_resize(sys, ms);
  if (too_small(con(sys))) {
    // No command fits on the screen; Esc still ends.
    if (ms.last_key != kEsc) ms.last_key = kNoKey;
    return;
  }
  dispatch_key(sys, ms);
  blanker_check(sys, ms);
  // What the workers had for the operator meanwhile.
  show_operator_messages(sys);
}

}  // namespace

void tick_key(System& sys, MainState& ms) {
  assert(!sys.screen_lock.held_by_me());
  // Taken and kept: the key's command and the loop go on with it.
  sys.screen_lock.lock();
  key_with_lock(sys, ms);
}

void run_main_loop(System& sys, MainState& ms) {
  assert(sys.screen_lock.held_by_me());
  ms.last_key = kNoKey;
  // The main screen stays live beneath the windows of the key commands.
  con(sys).beneath_windows = [&sys, &ms] { draw_beneath_windows(sys, ms); };
  // The start of the current screen_rate period, on the wall clock (the
  // status line's clock turns with it).
  std::int64_t mark = sys.now_ms();
  for (;;) {
    if (ms.last_key == kEsc) {
      con(sys).beneath_windows = nullptr;
      return;
    }
    {
      // The workers have the screen from the drawing to the key.
      const platform::ScreenLockGap gap(sys.screen_lock);
      tick_draw(sys, ms);
      // Until a key, a resize, a redraw request or the next change on screen.
      const int sleep = ms_to_next_change(sys, ms, sys.now_ms(), mark);
      platform::sleep_or_wake(sleep, con(sys).terminal->input_fd(), true);
      const std::int64_t now = sys.now_ms();
      // A clock set back starts the periods afresh.
      if (now < mark) mark = now;
      ms.ticks_passed =
          static_cast<std::int32_t>(std::min<std::int64_t>((now - mark) / sys.config.screen_rate, 32001));
      mark += std::int64_t{ms.ticks_passed} * sys.config.screen_rate;
    }
    key_with_lock(sys, ms);
    // What the key's command waited for (a screen read, a prompt, a window,
    // the blank) is neither idle time nor help-bar time: the periods count
    // on from its end, so that a screen read for longer than saver_timeout
    // does not blank the console as it closes.
    if (const std::int64_t after = sys.now_ms(); after > mark) {
      mark += (after - mark) / sys.config.screen_rate * sys.config.screen_rate;
    }
  }
}

}  // namespace tarn
