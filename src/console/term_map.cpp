#include "console/term_map.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include "console/colors.h"
#include "console/cp850.h"
#include "console/terminal.h"

namespace tarn::console {

namespace {

// Curses numbers its eight base colours in ANSI order, as the PC colour
// table gives them.
static_assert(COLOR_BLACK == 0 && COLOR_RED == 1 && COLOR_GREEN == 2 && COLOR_YELLOW == 3 && COLOR_BLUE == 4 &&
                  COLOR_MAGENTA == 5 && COLOR_CYAN == 6 && COLOR_WHITE == 7,
              "curses colours in ANSI order");

struct ScanKey {
  int key;
  int scan;
};

// Function keys with codes of their own in curses. Shifted cursor keys give
// the plain key's scan code, as on the PC keyboard.
constexpr ScanKey kFunctionKeys[] = {
    {KEY_UP, scan::Up},          {KEY_DOWN, scan::Down},     {KEY_LEFT, scan::Left},
    {KEY_RIGHT, scan::Right},    {KEY_PPAGE, scan::PgUp},    {KEY_A3, scan::PgUp},
    {KEY_NPAGE, scan::PgDn},     {KEY_C3, scan::PgDn},       {KEY_HOME, scan::Home},
    {KEY_A1, scan::Home},        {KEY_END, scan::End},       {KEY_C1, scan::End},
    {KEY_IC, scan::Insert},      {KEY_DC, scan::Delete},     {KEY_B2, 76},
    {KEY_SR, scan::Up},          {KEY_SF, scan::Down},       {KEY_SLEFT, scan::Left},
    {KEY_SRIGHT, scan::Right},   {KEY_SPREVIOUS, scan::PgUp}, {KEY_SNEXT, scan::PgDn},
    {KEY_SHOME, scan::Home},     {KEY_SEND, scan::End},      {KEY_SIC, scan::Insert},
    {KEY_SDC, scan::Delete},     {KEY_BTAB, 15},
};

// F1 to F12 and their Shift, Ctrl and Alt forms: the terminal numbers them
// F1-F12, F13-F24 (Shift), F25-F36 (Ctrl), F37-F48 (Ctrl-Shift, taken as
// Ctrl), F49-F60 (Alt).
int function_key_scan(int n) {
  struct Group {
    int first_ten;  // scan code of the group's F1; F2 to F10 follow
    int f11;        // and of its F11; F12 follows
  };
  static constexpr Group kGroups[] = {{59, 133}, {84, 135}, {94, 137}, {94, 137}, {104, 139}};
  if (n < 1 || n > 60) return -1;
  const Group& g = kGroups[(n - 1) / 12];
  const int i = (n - 1) % 12;
  return i < 10 ? g.first_ten + i : g.f11 + (i - 10);
}

constexpr ExtendedKey kExtendedKeys[] = {
    // Shift
    {"kUP", scan::Up}, {"kDN", scan::Down},
    // Alt, and Alt-Shift taken as Alt
    {"kUP3", 152}, {"kDN3", 160}, {"kLFT3", 155}, {"kRIT3", 157}, {"kHOM3", 151}, {"kEND3", 159},
    {"kPRV3", 153}, {"kNXT3", 161}, {"kIC3", 162}, {"kDC3", 163},
    {"kUP4", 152}, {"kDN4", 160}, {"kLFT4", 155}, {"kRIT4", 157}, {"kHOM4", 151}, {"kEND4", 159},
    {"kPRV4", 153}, {"kNXT4", 161}, {"kIC4", 162}, {"kDC4", 163},
    // Ctrl, and Ctrl-Shift and Ctrl-Alt taken as Ctrl
    {"kUP5", 141}, {"kDN5", 145}, {"kLFT5", 115}, {"kRIT5", 116}, {"kHOM5", 119}, {"kEND5", 117},
    {"kPRV5", 132}, {"kNXT5", 118}, {"kIC5", 146}, {"kDC5", 147},
    {"kUP6", 141}, {"kDN6", 145}, {"kLFT6", 115}, {"kRIT6", 116}, {"kHOM6", 119}, {"kEND6", 117},
    {"kPRV6", 132}, {"kNXT6", 118}, {"kIC6", 146}, {"kDC6", 147},
    {"kUP7", 141}, {"kDN7", 145}, {"kLFT7", 115}, {"kRIT7", 116}, {"kHOM7", 119}, {"kEND7", 117},
    {"kPRV7", 132}, {"kNXT7", 118}, {"kIC7", 146}, {"kDC7", 147},
};

KeyCodes two_code(int scan_code) { return {2, 0, scan_code}; }

}  // namespace

TermInk attribute_ink(std::uint8_t attr, int colours) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x0F;
  TermInk ink;
  if (colours < 8) {
    ink.bold = (fg & 8) != 0;
    ink.reverse = (bg & 7) != 0;
    return ink;
  }
  const PcColour& fore = pc_colour(fg);
  const PcColour& back = pc_colour(bg);
  if (colours >= 256) {
    ink.fg = fore.xterm256;
    ink.bg = back.xterm256;
    return ink;
  }
  ink.fg = fore.ansi;
  ink.bg = back.ansi;
  if (colours >= 16) {
    if (fore.bright) ink.fg += 8;
    if (back.bright) ink.bg += 8;
  } else {
    ink.bold = fore.bright;
  }
  return ink;
}

std::span<const ExtendedKey> extended_keys() { return kExtendedKeys; }

KeyCodes translate_function_key(int key, const std::vector<std::pair<int, int>>& extended) {
  if (key == KEY_BACKSPACE) return {1, 8, 0};
  if (key == KEY_ENTER) return {1, 13, 0};
  for (const ScanKey& k : kFunctionKeys) {
    if (k.key == key) return two_code(k.scan);
  }
  if (key >= KEY_F(1) && key <= KEY_F(60)) return two_code(function_key_scan(key - KEY_F0));
  for (const auto& [code, scan_code] : extended) {
    if (code == key) return two_code(scan_code);
  }
  return two_code(0);
}

int translate_char(char32_t ch) {
  switch (ch) {
    case 127: case 8: return 8;
    case '\r': case '\n': return 13;
    case 0: return kNoKey;  // would read as the start of a two-code key
    default: break;
  }
  if (ch < 0x20) return static_cast<int>(ch);
  return unicode_to_cp850(ch);
}

}  // namespace tarn::console
