/*
 * Checks how the console's PC conventions are mapped to and from curses. Colour attributes go out
 * as a foreground, a background and bold or reverse flags, chosen by how many colours the terminal
 * has. Keys come in by two paths: curses key codes become one or two PC key codes, helped by a
 * list of extended keys, and plain characters become code page 850 bytes or no key at all.
 */
#include "console/term_map.h"

#ifndef NCURSES_WIDECHAR
// Has to be set before curses.h is included, because that header reads it to decide whether to
// declare the wide-character interface.
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "console/terminal.h"

namespace tarn::console {
namespace {

TEST(AttributeInk, ByColourCount) {
  struct Case {
    std::uint8_t attr;
    int colours;
    TermInk expected;
  };
  // The low four bits of an attribute are the foreground and the high four the background. PC
  // colours count blue as 1 and red as 4, curses the other way round, so 0x01 becomes COLOR_BLUE
  // and not colour 1. In the 256-colour cube a colour is 16 + 36 * red + 6 * green + blue with
  // levels 0 to 5: brown, 3,1,0, gives 130. A larger count such as 88888 is treated like 256.
  const Case cases[] = {
      // No colours: bold for bright, reverse for a background.
      {0x07, 2, {-1, -1, false, false}},
      {0x0F, 2, {-1, -1, true, false}},
      {0x70, 2, {-1, -1, false, true}},
      {0x80, 2, {-1, -1, false, false}},  // only the high bit: no background colour
      // Eight colours: PC order to curses order; bright foreground is bold.
      {0x01, 8, {COLOR_BLUE, COLOR_BLACK, false, false}},
      {0x04, 8, {COLOR_RED, COLOR_BLACK, false, false}},
      {0x6E, 8, {COLOR_YELLOW, COLOR_YELLOW, true, false}},
      {0x13, 8, {COLOR_CYAN, COLOR_BLUE, false, false}},
      {0x25, 8, {COLOR_MAGENTA, COLOR_GREEN, false, false}},
      {0xC7, 8, {COLOR_WHITE, COLOR_RED, false, false}},  // bright background ignored
      // Sixteen: the bright ones are colours 8 to 15.
      {0x0C, 16, {COLOR_RED + 8, COLOR_BLACK, false, false}},
      {0x9E, 16, {COLOR_YELLOW + 8, COLOR_BLUE + 8, false, false}},
      {0x74, 16, {COLOR_RED, COLOR_WHITE, false, false}},
      // 256 colours: the PC palette in the colour cube.
      {0x6E, 256, {227, 130, false, false}},  // yellow on brown
      {0x07, 256, {248, 16, false, false}},
      {0x1F, 256, {231, 19, false, false}},
      {0x23, 256, {37, 34, false, false}},
      {0x45, 256, {127, 124, false, false}},
      {0x08, 256, {240, 16, false, false}},
      {0x89, 256, {63, 240, false, false}},
      {0xAB, 256, {87, 83, false, false}},
      {0xCD, 256, {207, 203, false, false}},
      {0x0C, 88888, {203, 16, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.attr} << std::dec << " on " << c.colours);
    EXPECT_EQ(attribute_ink(c.attr, c.colours), c.expected);
  }
}

TEST(AttributeInk, SixteenDistinctColoursOnEveryColourTerminal) {
  // Eight colours are left out: there a bright foreground shares its number with the dark one and
  // differs only in bold, so the set would hold fewer than 16.
  for (int colours : {16, 256}) {
    std::set<int> fg, bg;
    for (int a = 0; a < 16; ++a) {
      fg.insert(attribute_ink(static_cast<std::uint8_t>(a), colours).fg);
      bg.insert(attribute_ink(static_cast<std::uint8_t>(a << 4), colours).bg);
    }
    EXPECT_EQ(fg.size(), 16u) << colours;
    EXPECT_EQ(bg, fg) << colours;
  }
}

// A key that arrives as two codes: first 0, then the scan code.
KeyCodes two(int scan_code) { return {2, 0, scan_code}; }

TEST(TranslateFunctionKey, Table) {
  // Codes above KEY_MAX cannot collide with the keys curses defines itself, so only the list
  // passed in can explain them.
  const int ctrl_up = KEY_MAX + 10, alt_left = KEY_MAX + 11;
  const std::vector<std::pair<int, int>> extended = {{ctrl_up, 141}, {alt_left, 155}};
  struct Case {
    int key;
    KeyCodes expected;
  };
  // Function keys go in blocks of twelve, where the first ten have consecutive scan codes and the
  // last two come from another range: F13 gives 84, F22 gives 84 + 9 = 93, but F23 gives 135. The
  // blocks from F25 and F37 both start at 94. F61 lies past the last block and gets scan code 0,
  // like any unknown key.
  const Case cases[] = {
      {KEY_UP, two(scan::Up)},       {KEY_DOWN, two(scan::Down)},   {KEY_LEFT, two(scan::Left)},
      {KEY_RIGHT, two(scan::Right)}, {KEY_PPAGE, two(scan::PgUp)},  {KEY_NPAGE, two(scan::PgDn)},
      {KEY_HOME, two(scan::Home)},   {KEY_END, two(scan::End)},     {KEY_IC, two(scan::Insert)},
      {KEY_DC, two(scan::Delete)},   {KEY_A1, two(scan::Home)},     {KEY_C3, two(scan::PgDn)},
      {KEY_F(1), two(59)},           {KEY_F(10), two(68)},          {KEY_F(11), two(133)},
      {KEY_F(12), two(134)},         {KEY_F(13), two(84)},          {KEY_F(22), two(93)},
      {KEY_F(23), two(135)},         {KEY_F(24), two(136)},         {KEY_F(25), two(94)},
      {KEY_F(36), two(138)},         {KEY_F(37), two(94)},          {KEY_F(49), two(104)},
      {KEY_F(58), two(113)},         {KEY_F(60), two(140)},         {KEY_F(61), two(0)},
      {KEY_SR, two(scan::Up)},       {KEY_SF, two(scan::Down)},     {KEY_SLEFT, two(scan::Left)},
      {KEY_SRIGHT, two(scan::Right)}, {KEY_BTAB, two(15)},          {KEY_B2, two(76)},
      {ctrl_up, two(141)},           {alt_left, two(155)},
      // Keys the map does not know are two-code keys no command uses.
      {KEY_MAX + 12, two(0)},        {KEY_PRINT, two(0)},
      {KEY_BACKSPACE, {1, 8, 0}},    {KEY_ENTER, {1, 13, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "curses key " << c.key);
    EXPECT_EQ(translate_function_key(c.key, extended), c.expected);
  }
}

TEST(TranslateFunctionKey, ExtendedNamesAreUniqueAndGiveKnownCodes) {
  std::set<std::string> names;
  for (const ExtendedKey& k : extended_keys()) {
    EXPECT_TRUE(names.insert(k.name).second) << k.name;
    // Scan code 0 is what an unknown key gives, so a listed key must not use it.
    EXPECT_GT(k.scan, 0) << k.name;
  }
  // Ctrl-Left, Ctrl-Right, Ctrl-Up and Ctrl-Down as a PC gives them.
  const std::pair<const char*, int> ctrl[] = {{"kLFT5", 115}, {"kRIT5", 116}, {"kUP5", 141}, {"kDN5", 145}};
  for (const auto& [name, scan_code] : ctrl) {
    // Stays false when the name is missing as well as when its scan code is wrong, so both fail
    // the check below.
    bool found = false;
    for (const ExtendedKey& k : extended_keys())
      if (std::strcmp(k.name, name) == 0) found = k.scan == scan_code;
    EXPECT_TRUE(found) << name;
  }
}

TEST(TranslateChar, Table) {
  struct Case {
    char32_t ch;
    int expected;
  };
  // Delete, 127, counts as a backspace and a line feed as Enter. Characters outside code page 850
  // give kNoKey, so they are dropped instead of arriving as some other key.
  const Case cases[] = {
      {U'a', 'a'},     {U'~', '~'},      {127, 8},         {8, 8},          {U'\r', 13},
      {U'\n', 13},     {0, kNoKey},      {12, 12},         {27, 27},        {U'\u00E4', 0x84},
      {U'\u00D6', 0x99}, {U'\u2554', 0xC9}, {U'\u20AC', kNoKey}, {U'\U0001F600', kNoKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.ch));
    EXPECT_EQ(translate_char(c.ch), c.expected);
  }
}

}  // namespace
}  // namespace tarn::console
