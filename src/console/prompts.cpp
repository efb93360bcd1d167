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
constexpr int kNumberChars = 5;

// Reads keys into `taken` as the prompts do, showing them in window `h`,
// until Enter, the end of input, or `limit` characters.
void read_input(Console& c, int h, std::string& taken, std::size_t limit) {
  while (taken.size() < limit) {
    int k = c.read_key(true);
    if (k == kEndOfInput || k == kEnter) return;
    if (k == kNoKey) continue;
    if (k == kBackspace) {
      if (taken.empty()) continue;
      taken.pop_back();
      c.windows.step_back(h);
      c.windows.write(h, " ");
      c.windows.step_back(h);
      continue;
    }
    if (k == 0) {
      // A two-code key: its scan code is dropped, the key counts as a 0.
      if (c.read_key(true) == kEndOfInput) return;
      taken.push_back('\0');
      c.windows.write(h, " ");
      continue;
    }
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

std::int8_t prompt_number(Console& c, std::string_view prompt) {
  // Only the low 8 bits are kept, read as a signed value.
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(prompt_number_typed(c, prompt) & 0xFF));
}

std::int64_t prompt_number_typed(Console& c, std::string_view prompt) {
  assert(c.held_by_me() && c.on_console_thread());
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
  read_input(c, h, taken, kNumberChars);
  c.windows.close(h);
  c.windows.destroy(h);
  return platform::parse_decimal(taken);
}

std::string prompt_text(Console& c, std::string_view prompt, int max_len) {
  assert(c.held_by_me() && c.on_console_thread());
  const int x = c.screen.x(), y = c.screen.y();
  const int h = c.windows.create(kFirstColumn, y + 1, c.width() - 5, y + 4 + max_len / 80, Border::Double,
                                 kBorderAttr, kTextAttr);
  std::string taken;
  if (h >= 0) {
    c.windows.open(h);
    c.windows.write(h, prompt);
    // The key that makes max_len characters ends the input and is dropped.
    const std::size_t limit = static_cast<std::size_t>(max_len < 1 ? 1 : max_len);
    read_input(c, h, taken, limit);
    if (taken.size() == limit) taken.pop_back();
    c.windows.close(h);
    c.windows.destroy(h);
  }
  c.screen.move(x, y);
  // A 0 taken from a two-code key ends the text.
  return taken.substr(0, taken.find('\0'));
}

}  // namespace tarn::console
