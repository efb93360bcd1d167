/*
 * Checks the code page 850 conversions in both directions, decoding against rows of glyphs and
 * encoding against single code points. Decoding gives even control bytes a glyph, while encoding
 * answers -1 for a character without a byte. From 0x20 up each undoes the other; below that they
 * differ.
 */
#include "console/cp850.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tarn::console {
namespace {

std::string bytes_from(int first, int count) {
  std::string s;
  // The counter is an int so that the row from 0xF0 can end at 0x100, a bound a byte could not
  // reach.
  for (int b = first; b < first + count; ++b) s += static_cast<char>(b);
  return s;
}

// Every row of the table, as the glyphs look in UTF-8.
TEST(Cp850, GlyphRows) {
  struct Row {
    int first;
    const char* glyphs;
  };
  const Row rows[] = {
      {0x00, " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼"},
      {0x10, "►◄↕‼¶§▬↨↑↓→←∟↔▲▼"},
      {0x20, " !\"#$%&'()*+,-./"},
      {0x70, "pqrstuvwxyz{|}~⌂"},
      {0x80, "ÇüéâäàåçêëèïîìÄÅ"},
      {0x90, "ÉæÆôöòûùÿÖÜø£Ø×ƒ"},
      {0xA0, "áíóúñÑªº¿®¬½¼¡«»"},
      {0xB0, "░▒▓│┤ÁÂÀ©╣║╗╝¢¥┐"},
      {0xC0, "└┴┬├─┼ãÃ╚╔╩╦╠═╬¤"},
      {0xD0, "ðÐÊËÈıÍÎÏ┘┌█▄¦Ì▀"},
      {0xE0, "ÓßÔÒõÕµþÞÚÛÙýÝ¯´"},
      {0xF0, "\u00AD±‗¾¶§÷¸°¨·¹³²■\u00A0"},
  };
  for (const Row& r : rows) EXPECT_EQ(cp850_to_utf8(bytes_from(r.first, 16)), r.glyphs) << std::hex << r.first;
}

TEST(Cp850, UpperHalfIsABijection) {
  std::set<char32_t> seen;
  for (int b = 0x80; b <= 0xFF; ++b) {
    const char32_t u = cp850_to_unicode(static_cast<std::uint8_t>(b));
    EXPECT_GE(u, 0x80u) << b;
    EXPECT_TRUE(seen.insert(u).second) << "glyph of " << b << " used twice";
  }
  // The inverse holds over the whole printable range.
  for (int b = 0x20; b <= 0xFF; ++b) EXPECT_EQ(unicode_to_cp850(cp850_to_unicode(static_cast<std::uint8_t>(b))), b);
}

TEST(Cp850, KnownBytesAndTheInverse) {
  EXPECT_EQ(cp850_to_unicode(0x84), U'ä');
  EXPECT_EQ(cp850_to_unicode(0xC9), U'╔');
  EXPECT_EQ(cp850_to_unicode(0x1B), U'←');
  EXPECT_EQ(cp850_to_unicode(0x00), U' ');
  struct Case {
    char32_t ch;
    int byte;
  };
  // The glyph rows show ¶ and § twice, at 0x14 and 0x15 and again at 0xF4 and 0xF5; encoding picks
  // the upper byte. Code point 0x1B encodes to itself, while ←, the glyph of byte 0x1B, gives -1.
  const Case cases[] = {
      {U'ä', 0x84}, {U'╔', 0xC9}, {U'A', 0x41},  {U'¶', 0xF4},   {U'§', 0xF5},
      {0x03, 0x03}, {0x1B, 0x1B}, {U'←', -1},    {U'☺', -1},     {U'€', -1},
      {0x00, -1},   {0x7F, -1},   {U'⌂', 0x7F}, {U'\u00A0', 0xFF}, {U'\u00AD', 0xF0},
  };
  for (const Case& c : cases) EXPECT_EQ(unicode_to_cp850(c.ch), c.byte) << static_cast<unsigned>(c.ch);
}

}  // namespace
}  // namespace tarn::console
