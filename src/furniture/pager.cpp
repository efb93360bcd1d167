#include "furniture/pager.h"

#include <cassert>

#include "console/colors.h"
#include "console/console.h"
#include "console/prompts.h"
#include "furniture/title_bar.h"
#include "platform/thread.h"

namespace tarn {
namespace {

constexpr int kEsc = 27;
constexpr const char* kPrompts[] = {"--more-- (Y/n/c):", "\n--more-- (Y/n/c):", "--more--"};
constexpr const char* kInfoExitBar =
    "-------------------------- press any key to exit ----------------------------";

void bar_and_key(System& sys, const char* bar) {
  assert(sys.screen_lock.held_by_me());
  console::Console& c = *sys.console;
  c.screen.put(bar);
  console::wait_key(c);
  c.screen.clear();
}

// The pager's wait: the answer kept in more_state as more_prompt describes.
// Returns the key read (the first code of a two-code key), or kNoKey when
// more_state is Continuous and nothing was asked.
int more_key(System& sys, MoreMode mode) {
  // The workers get their turn here even when the answer is already given.
  // A caller that had given the lock up gets it back: the pager returns
  // with it held either way.
  if (sys.screen_lock.held_by_me()) {
    const platform::ScreenLockGap turn(sys.screen_lock);
  } else {
    sys.screen_lock.lock();
  }
  if (sys.more_state == MoreState::Continuous) return console::kNoKey;
  console::Console& c = *sys.console;
  const int m = static_cast<int>(mode);
  c.screen.put(kPrompts[m < 0 || m > 2 ? 2 : m]);
  // The wait gives the screen lock up until a key arrives.
  const int k = c.read_key(true);
  if (k == console::kEndOfInput) {
    // The keyboard is gone: the text stops.
    sys.more_state = MoreState::No;
  } else if (k == 0) {
    c.read_key(true);
  } else if (k == 'y' || k == 'Y') {
    sys.more_state = MoreState::Yes;
  } else if (k == 'n' || k == 'N' || k == 'q' || k == 'Q' || k == kEsc) {
    // q and Esc stop as n does: the keys that leave more and less, and an
    // Esc meant for the screen must not page on to a main screen that would
    // take the next one as the end of the console.
    sys.more_state = MoreState::No;
  } else if (k == 'c' || k == 'C') {
    sys.more_state = MoreState::Continuous;
  }
  c.screen.clear();
  c.screen.move(0, 0);
  return k;
}

bool stops_the_screen(int key) { return key == 'q' || key == 'Q' || key == kEsc; }

}  // namespace

MoreState more_prompt(System& sys, MoreMode mode) {
  more_key(sys, mode);
  return sys.more_state;
}

bool page_break(System& sys) {
  assert(sys.screen_lock.held_by_me());
  console::Screen& s = sys.console->screen;
  if (s.y() != s.height() - 1) return false;
  const int k = more_key(sys, MoreMode::PageBreak);
  s.clear();
  s.move(0, 0);
  return stops_the_screen(k);
}

void begin_paged_text(System& sys) {
  assert(sys.screen_lock.held_by_me());
  sys.more_state = MoreState::Yes;
  console::Screen& s = sys.console->screen;
  s.set_attr(element_color(Element::PlainText));
  s.clear();
  s.move(0, 0);
}

void end_paged_text(System& sys) {
  assert(sys.screen_lock.held_by_me());
  if (sys.more_state == MoreState::No) return;
  exit_bar_and_key(sys);
}

void exit_bar_and_key(System& sys) { bar_and_key(sys, kExitBar); }

void begin_info_screen(System& sys) {
  assert(sys.screen_lock.held_by_me());
  // A c given at an earlier screen's --more-- lasts for that screen only.
  sys.more_state = MoreState::Yes;
  console::Screen& s = sys.console->screen;
  s.clear();
  s.move(0, 0);
  s.set_attr(element_color(Element::PlainText));
  draw_title_bar(sys);
}

void end_info_screen(System& sys) { bar_and_key(sys, kInfoExitBar); }

}  // namespace tarn
