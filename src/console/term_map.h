// What the curses backend shows for a text attribute and which key codes a
// curses key gives: pure functions of their inputs.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tarn::console {

// The look of an attribute on a terminal. fg and bg are curses colour
// numbers, -1 on a terminal without colours.
struct TermInk {
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool reverse = false;
  bool operator==(const TermInk&) const = default;
};

// The look of `attr` on a terminal with `colours` colours. Fewer than 8:
// bold for a bright foreground, reverse for any background. 8: the eight
// base colours, bold for a bright foreground. 16: the bright ones as colours
// 8 to 15 (a background with the high bit set too). 256 or more: the sixteen
// colours as the PC showed them (brown rather than dark yellow).
TermInk attribute_ink(std::uint8_t attr, int colours);

// The key codes of one key: none, one code, or a two-code key (0 and a scan
// code).
struct KeyCodes {
  int count = 0;
  int first = 0;
  int second = 0;
  bool operator==(const KeyCodes&) const = default;
};

// A key that terminfo knows only by an extended name (Ctrl-Up is "kUP5").
struct ExtendedKey {
  const char* name;
  int scan;
};
// The extended key names with the PC scan codes they give.
std::span<const ExtendedKey> extended_keys();

// A curses function key code (KEY_UP, KEY_F(11), ...). `extended` pairs the
// codes the terminal gave the extended key names with their scan codes. A
// key the map does not know is a two-code key with scan code 0, which no
// command uses; Backspace and keypad Enter are one code.
KeyCodes translate_function_key(int key, const std::vector<std::pair<int, int>>& extended);

// A character read from the terminal: 8 for both backspaces, 13 for CR and
// LF, control codes as they are, others as their code page 850 byte; -1
// (nothing) for NUL and for characters code page 850 does not have.
int translate_char(char32_t ch);

}  // namespace tarn::console
