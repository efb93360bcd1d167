/*
 * Exercises the character grid that the console draws on: writing at a cursor with the current
 * attribute, wrapping, scrolling, clearing and resizing. Each test builds a small screen, moves
 * the cursor, writes, and then reads back both the cells and the cursor, because later writes
 * carry on from where the last one stopped. The cursor the user sees is checked apart from the
 * writing position, since it can be hidden or placed elsewhere.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::console {
namespace {

TEST(Screen, PutWrapsAndScrolls) {
  struct Case {
    const char* name;
    int w, h, x, y;
    std::string text;
    std::vector<std::string> rows;  // trimmed
    int end_x, end_y;
  };
  // The wrap happens as soon as the last column is filled, not at the next character: in the 4 x 2
  // case the "z" lands in the bottom-right cell and scrolls at once, so "top" is gone and the
  // cursor waits at 0,1. A line feed also returns to column 0.
  const Case cases[] = {
      {"plain", 10, 3, 0, 0, "abc", {"abc", "", ""}, 3, 0},
      {"wrap at last column", 10, 3, 0, 0, "0123456789AB", {"0123456789", "AB", ""}, 2, 1},
      {"last column to next row", 4, 3, 2, 0, "xy", {"  xy", "", ""}, 0, 1},
      {"line feed", 10, 3, 5, 0, "a\nb", {"     a", "b", ""}, 1, 1},
      {"carriage return", 10, 3, 0, 0, "abcd\rX", {"Xbcd", "", ""}, 1, 0},
      {"line feed on bottom row scrolls", 6, 3, 0, 0, "a\nb\nc\nd", {"b", "c", "d"}, 1, 2},
      {"bottom-right cell scrolls", 4, 2, 0, 0, "top\nwxyz", {"wxyz", ""}, 0, 1},
      {"wrap on bottom row scrolls", 3, 2, 0, 1, "abcde", {"abc", "de"}, 2, 1},
      {"control bytes are glyphs", 10, 2, 0, 0, std::string("\x1b\x07\t\0z", 5), {std::string("\x1b\x07\t\0z", 5), ""}, 5, 0},
  };
  for (const Case& c : cases) {
    Screen s(c.w, c.h);
    s.move(c.x, c.y);
    s.put(c.text);
    for (int y = 0; y < c.h; ++y) EXPECT_EQ(s.row_trimmed(y), c.rows[static_cast<size_t>(y)]) << c.name << " row " << y;
    EXPECT_EQ(s.x(), c.end_x) << c.name;
    EXPECT_EQ(s.y(), c.end_y) << c.name;
  }
}

// On the bottom row, where a wrap would scroll the whole screen.
TEST(Screen, PutClippedStaysInItsRow) {
  struct Case {
    const char* name;
    int x;
    std::string text;
    std::string row;  // the bottom row, trimmed
    int end_x;
  };
  // A full row leaves the cursor on the last column, 5, and not past it. Row 0 still reading "top"
  // proves that nothing scrolled.
  const Case cases[] = {
      {"shorter than the row", 0, "abc", "abc", 3},
      {"exactly the row", 0, "abcdef", "abcdef", 5},
      {"longer: cut at the edge", 2, "abcdefgh", "  abcd", 5},
      {"line feed and carriage return are glyphs", 0, "a\nb\rc", "a\nb\rc", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(6, 3);
    s.move(0, 0);
    s.put("top");
    s.move(c.x, 2);
    s.put_clipped(c.text);
    EXPECT_EQ(s.row_trimmed(0), "top");
    EXPECT_EQ(s.row_trimmed(2), c.row);
    EXPECT_EQ(s.x(), c.end_x);
    EXPECT_EQ(s.y(), 2);
  }
}

TEST(Screen, ScrolledInRowTakesTheCurrentAttribute) {
  Screen s(4, 2);
  s.set_attr(0x1E);
  s.move(0, 1);
  // The "d" fills the bottom-right cell, which moves "abcd" up to row 0 and brings in a blank row.
  s.put("abcd");
  EXPECT_EQ(s.at(0, 0), (Cell{'a', 0x1E}));
  for (int x = 0; x < 4; ++x) EXPECT_EQ(s.at(x, 1), (Cell{' ', 0x1E}));
}

TEST(Screen, ClearingLeavesTheCursor) {
  Screen s(8, 3);
  s.put("abcdefgh12345678");
  s.move(3, 1);
  s.set_attr(0x4F);
  // Clears from the cursor's own cell, column 3, to the edge; column 2 keeps its old attribute.
  s.clear_to_eol();
  EXPECT_EQ(s.row_text(0), "abcdefgh");
  EXPECT_EQ(s.row_text(1), "123     ");
  EXPECT_EQ(s.at(2, 1).attr, 0x07);
  EXPECT_EQ(s.at(3, 1), (Cell{' ', 0x4F}));
  EXPECT_EQ(s.at(7, 1), (Cell{' ', 0x4F}));
  EXPECT_EQ(s.x(), 3);
  EXPECT_EQ(s.y(), 1);

  s.set_attr(0x10);
  s.clear();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(s.at(x, y), (Cell{' ', 0x10}));
  EXPECT_EQ(s.x(), 3);
  EXPECT_EQ(s.y(), 1);
}

TEST(Screen, PrintfOfAnyLength) {
  Screen s(80, 25);
  const std::string long_text(1000, 'q');
  // 1001 characters from the top-left fill twelve rows of 80 and leave 41 for row 12.
  s.printf("%s!", long_text.c_str());
  EXPECT_EQ(s.row_text(11), std::string(80, 'q'));
  EXPECT_EQ(s.row_trimmed(12), std::string(40, 'q') + "!");
  EXPECT_EQ(s.x(), 41);
  EXPECT_EQ(s.y(), 12);
  s.printf("%3d|%-4s|", 7, "ab");
  EXPECT_EQ(s.row_trimmed(12), std::string(40, 'q') + "!  7|ab  |");
}

TEST(Screen, ShownCursor) {
  Screen s(80, 25);
  s.move(4, 6);
  EXPECT_EQ(s.shown_cursor(), std::make_pair(4, 6));
  s.set_cursor_shape({6, 7, true});
  EXPECT_FALSE(s.shown_cursor().has_value());
  // An explicit position shows the cursor even while the hiding shape is set.
  s.set_shown_cursor(std::make_pair(10, 2));
  EXPECT_EQ(s.shown_cursor(), std::make_pair(10, 2));
  s.set_shown_cursor(std::nullopt);
  EXPECT_FALSE(s.shown_cursor().has_value());
}

TEST(Screen, ResizeKeepsTopLeftAndClampsTheCursor) {
  Screen s(6, 3);
  s.put("abcdef123456xyz");
  s.move(5, 2);
  s.resize(4, 2);
  EXPECT_EQ(s.row_text(0), "abcd");
  EXPECT_EQ(s.row_text(1), "1234");
  EXPECT_EQ(s.x(), 3);
  EXPECT_EQ(s.y(), 1);
  // Growing again brings blanks, not the text that the narrower size cut off.
  s.resize(8, 3);
  EXPECT_EQ(s.row_text(1), "1234    ");
  EXPECT_EQ(s.row_text(2), "        ");
  s.move(99, -4);
  EXPECT_EQ(s.x(), 7);
  EXPECT_EQ(s.y(), 0);
}

}  // namespace
}  // namespace tarn::console
