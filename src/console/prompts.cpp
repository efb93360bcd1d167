#include "console/prompts.h"

#include <cassert>

#include "platform/format.h"

namespace tarn::console {

namespace {

constexpr std::uint8_t kBorderAttr = 0x0F;
constexpr std::uint8_t kTextAttr = 0x03;
constexpr int kFirstColumn = 5;
constexpr int kEnter = 13;
constexpr int kBackspace = 8;
constexpr int kEsc = 27;
constexpr int kNumberChars = 5;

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

void show_message(Console& c, std::string_view text, std::string_view file_text) {
  assert(c.held_by_me() && c.on_console_thread());
  const int x = c.screen.x(), y = c.screen.y();
  const int h = c.windows.create(kFirstColumn, y + 1, c.width() - 5, y + 2, Border::Double, kBorderAttr, kTextAttr);
  if (h >= 0) {
    c.windows.open(h);
    c.windows.write(h, text);
    c.windows.write_glyphs(h, file_text);
    wait_key(c);
    c.windows.close(h);
    c.windows.destroy(h);
  }
  c.screen.move(x, y);
}

std::int8_t prompt_number(Console& c, std::string_view prompt, bool* escaped) {
  // Only the low 8 bits are kept, read as a signed value.
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(prompt_number_typed(c, prompt, escaped) & 0xFF));
}

std::int64_t prompt_number_typed(Console& c, std::string_view prompt, bool* escaped) {
  assert(c.held_by_me() && c.on_console_thread());
  if (escaped != nullptr) *escaped = false;
  const int y = c.screen.y();
  if (c.height() - (y + 1) <= 9) {
    c.screen.clear();
    c.screen.move(0, 0);
    c.screen.set_attr(0x07);
  }
  const int h = c.windows.create(kFirstColumn, y + 1, c.width() - 7, y + 1, Border::Double, kBorderAttr, kTextAttr);
  if (h < 0) {
    c.screen.put("IKKUNA EI AUKEA! :)");
    wait_key(c);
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
  const int h = c.windows.create(kFirstColumn, y + 1, c.width() - 5, y + 4 + max_len / 80, Border::Double,
                                 kBorderAttr, kTextAttr);
  std::string taken;
  if (h >= 0) {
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
