// The furniture of every screen that pages text or waits for its end: the
// one "--more--" pager, the pause at the bottom of the screen, and the exit
// bars. Main thread only.
#pragma once

#include "core/state.h"

namespace tarn {

// Prompt modes of more_prompt.
enum class MoreMode {
  AtCursor = 0,   // "--more-- (Y/n/c):"
  OnNewLine = 1,  // "\n--more-- (Y/n/c):"
  PageBreak = 2,  // "--more--"
};

// The exit bar of the pager and of the screens it pages, on a line of its
// own.
inline constexpr const char* kExitBar = "\n----------------------- press any key to exit ------------------------";

// The pager: unless more_state is Continuous, prints the mode's prompt,
// waits for one key with the screen lock given up, keeps the answer in
// more_state (y Y: Yes; n N q Q Esc: No; c C: Continuous; any
// other key leaves it) and clears the screen (cursor at 0, 0). Returns the new
// more_state, always with the screen lock held by the caller.
MoreState more_prompt(System& sys, MoreMode mode);

// After a printed line: on the screen's last row, a mode-2 prompt and a
// cleared screen (cleared also when more_state is Continuous). Returns
// true when the answer was q, Q or Esc: the screen then prints no more of
// its text and goes to its end. Any other answer, n too, pages on.
[[nodiscard]] bool page_break(System& sys);

// Start of a paged text: more_state Yes, attribute 7, cleared screen,
// cursor at 0, 0.
void begin_paged_text(System& sys);

// End of a paged text: unless more_state is No, the exit bar, one key and
// a cleared screen.
void end_paged_text(System& sys);

// The exit bar, one key and a cleared screen.
void exit_bar_and_key(System& sys);

// Start of an information screen: more_state Yes, a cleared screen in
// attribute 7, the title bar on its first row, the cursor after it.
void begin_info_screen(System& sys);

// End of an information screen: the full-width exit bar, one key and a
// cleared screen.
void end_info_screen(System& sys);

}  // namespace tarn
