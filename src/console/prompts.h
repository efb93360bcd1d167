// The key wait, the message window and the number and text prompts. They
// neither take nor release the screen lock: the caller holds it (checked; on
// the console thread their waits give it up until a key arrives). Only the
// console thread calls them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"

namespace tarn::console {

// The windows open just below the cursor, or, where that would reach the
// last row (the main screen's status line), as low as they fit above it,
// border and input row on the screen.
//
// Waits for one key; a two-code key is read whole. Returns at the end of input.
void wait_key(Console& c);
// Shows `text` in a window below the cursor until a key is pressed. Bytes
// taken from a file follow as `file_text`, every one drawn as its glyph.
void show_message(Console& c, std::string_view text, std::string_view file_text = {});
// show_message in two halves, for a caller with work to do while the message
// stands on the screen: open_message draws the window (handle -1 when it
// cannot be made), close_message waits for the key and closes it.
struct MessageWindow {
  int handle;
  int x, y;  // the cursor, put back at the close
};
MessageWindow open_message(Console& c, std::string_view text, std::string_view file_text = {});
void close_message(Console& c, const MessageWindow& w);
// Esc in a prompt gives the empty answer, whatever was typed; `escaped`, when
// given, tells the caller that the operator backed out that way, so that a
// command can then do nothing at all.
//
// Prompts for a number of up to five characters; low 8 bits, signed. The
// input ends with Enter or with the fifth character; an empty answer is 0.
// -1 when the window cannot be opened (every prompt then says so at the
// cursor and waits for a key).
std::int8_t prompt_number(Console& c, std::string_view prompt, bool* escaped = nullptr);
// The same prompt, handing back the whole number typed, before its low 8
// bits are taken (what five characters hold: -9999 to 99999); -1 when the
// window cannot be opened.
std::int64_t prompt_number_typed(Console& c, std::string_view prompt, bool* escaped = nullptr);
// Prompts for a line of at most max_len - 1 characters. Once the line is
// full it takes no more characters and waits for Enter, Backspace or Esc.
// Empty when the window cannot be opened.
std::string prompt_text(Console& c, std::string_view prompt, int max_len, bool* escaped = nullptr);

}  // namespace tarn::console
