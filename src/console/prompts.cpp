#include "console/prompts.h"

#include <algorithm>
#include <cassert>

#include "console/colors.h"
#include "platform/format.h"

namespace tarn::console {

namespace {

constexpr int kFirstColumn = 5;
constexpr int kEnter = 13;
constexpr int kBackspace = 8;
constexpr int kEsc = 27;
constexpr int kNumberChars = 5;

// The first interior row of a window of `rows` interior rows with a border,
// wanted just below cursor row `y`: there when the window fits above the
// last row (the main screen's status line with its clock), bottom border
// included; otherwise as low as it fits (over whatever is above, the node
// rows on a tall table), so that the input row is always on the screen.
int fitted_top(const Console& c, int y, int rows) {
  const int lowest = c.height() - 2 - rows;  // the bottom border just above the last row
  return std::max(std::min(y + 1, lowest), 1);
}

// A window of the prompts: from the first column to `right`, framed in
// double lines, in the prompts' colours; its handle, or -1.
int create_window(Console& c, int top, int right, int bottom) {
  return c.windows.create(kFirstColumn, top, right, bottom, Border::Double, element_color(Element::PromptBorder),
                          element_color(Element::PromptText));
}

// How the input of a prompt ends.
enum class Ending { Enter, Full, Escape, EndOfInput };

// Reads keys into `taken` as the prompts do, showing them in window `h`.
// Enter ends the input, Esc ends it with nothing taken. With `ends_when_full`
// the `limit`-th character ends it; otherwise a full input takes no more
// characters (the key is dropped) and waits for Enter, Backspace or Esc.
Ending read_input(Console& c, int h, std::string& taken, std::size_t limit, bool ends_when_full) {
  for (;;) {
    if (ends_when_full && taken.size() >= limit) return Ending::Full;
    int k = c.read_key(true);
    if (k == kEndOfInput) return Ending::EndOfInput;
    if (k == kEnter) return Ending::Enter;
    if (k == kNoKey) continue;
    if (k == kEsc) {
      taken.clear();
      return Ending::Escape;
    }
    if (k == kBackspace) {
      if (taken.empty()) continue;
      taken.pop_back();
      c.windows.step_back(h);
      c.windows.write(h, " ");
      c.windows.step_back(h);
      continue;
    }
    const bool full = taken.size() >= limit;
    if (k == 0) {
      // A two-code key: its scan code is dropped, the key counts as a 0.
      if (c.read_key(true) == kEndOfInput) return Ending::EndOfInput;
      if (full) continue;
      taken.push_back('\0');
      c.windows.write(h, " ");
      continue;
    }
    if (full) continue;
    const char ch = static_cast<char>(k & 0xFF);
    taken.push_back(ch);
    c.windows.write(h, std::string_view(&ch, 1));
  }
}

}  // namespace

void wait_key(Console& c) {
  assert(c.held_by_me() && c.on_console_thread());
  if (c.read_key(true) == 0) c.read_key(true);
}

MessageWindow open_message(Console& c, std::string_view text, std::string_view file_text) {
  assert(c.held_by_me() && c.on_console_thread());
  MessageWindow w{-1, c.screen.x(), c.screen.y()};
  const int top = fitted_top(c, w.y, 2);
  w.handle = create_window(c, top, c.width() - 5, top + 1);
  if (w.handle >= 0) {
    c.windows.open(w.handle);
    c.windows.write(w.handle, text);
    c.windows.write_glyphs(w.handle, file_text);
  }
  return w;
}

void close_message(Console& c, const MessageWindow& w) {
  assert(c.held_by_me() && c.on_console_thread());
  if (w.handle >= 0) {
    wait_key(c);
    c.windows.close(w.handle);
    c.windows.destroy(w.handle);
  }
  c.screen.move(w.x, w.y);
}

void show_message(Console& c, std::string_view text, std::string_view file_text) {
  close_message(c, open_message(c, text, file_text));
}

namespace {

// A prompt whose window cannot be opened (every window in use) says so at
// the cursor and waits for a key, so that the operator knows why nothing is
// asked.
void report_no_window(Console& c) {
  c.screen.put("IKKUNA EI AUKEA! :)");
  wait_key(c);
}

}  // namespace

std::int8_t prompt_number(Console& c, std::string_view prompt, bool* escaped) {
  // Only the low 8 bits are kept, read as a signed value.
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(prompt_number_typed(c, prompt, escaped) & 0xFF));
}

std::int64_t prompt_number_typed(Console& c, std::string_view prompt, bool* escaped) {
  assert(c.held_by_me() && c.on_console_thread());
  if (escaped != nullptr) *escaped = false;
  // Nothing is cleared: the window opens over the main screen, which stays
  // drawn (and live) around it.
  const int top = fitted_top(c, c.screen.y(), 1);
  const int h = create_window(c, top, c.width() - 7, top);
  if (h < 0) {
    report_no_window(c);
    return -1;
  }
  c.windows.open(h);
  c.windows.write(h, prompt);
  std::string taken;
  const Ending end = read_input(c, h, taken, kNumberChars, true);
  if (escaped != nullptr) *escaped = end == Ending::Escape;
  c.windows.close(h);
  c.windows.destroy(h);
  return platform::parse_decimal(taken);
}

std::string prompt_text(Console& c, std::string_view prompt, int max_len, bool* escaped) {
  assert(c.held_by_me() && c.on_console_thread());
  if (escaped != nullptr) *escaped = false;
  const int x = c.screen.x(), y = c.screen.y();
  const int rows = 4 + max_len / 80;
  const int top = fitted_top(c, y, rows);
  const int h = create_window(c, top, c.width() - 5, top + rows - 1);
  std::string taken;
  if (h < 0) {
    report_no_window(c);
  } else {
    c.windows.open(h);
    c.windows.write(h, prompt);
    // max_len counts the terminator: a full line has max_len - 1 characters,
    // and the keys that would go past it are dropped, not handed on as
    // commands.
    const std::size_t limit = static_cast<std::size_t>(max_len <= 1 ? 0 : max_len - 1);
    const Ending end = read_input(c, h, taken, limit, false);
    if (escaped != nullptr) *escaped = end == Ending::Escape;
    c.windows.close(h);
    c.windows.destroy(h);
  }
  c.screen.move(x, y);
  // A 0 taken from a two-code key ends the text.
  return taken.substr(0, taken.find('\0'));
}

}  // namespace tarn::console
