/*
 * Tests pop-up windows that are drawn straight into a screen and give back what they covered. A
 * window is created for a handle, opened, written to, closed and destroyed, in that order; stacked
 * windows close from the top down, because an upper one may cover part of a lower one. Most tests
 * take a snapshot of all cells before opening and compare it after closing. The shown cursor
 * belongs to the topmost open window and returns to the one below, or to the screen, when that
 * window closes.
 */
#include "console/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::console {
namespace {

// An 80 x 25 screen where every cell differs from its neighbours, so that a
// restore that puts back the wrong cell shows.
struct WindowFixture {
  WindowFixture() : windows(screen, 3) {
    // The 80 columns of a row are fewer than the 90 characters in the cycle, and the attribute is
    // the row number, so no two cells are equal. The characters run from '!' to 'z', so none can
    // be mistaken for a window's blank.
    for (int y = 0; y < screen.height(); ++y)
      for (int x = 0; x < screen.width(); ++x)
        screen.at(x, y) = Cell{static_cast<std::uint8_t>('!' + (x + 3 * y) % 90), static_cast<std::uint8_t>(y)};
  }
  // Row by row, so the cell at x,y has index y * 80 + x; the tests index snapshots that way.
  std::vector<Cell> cells() const {
    std::vector<Cell> v;
    for (int y = 0; y < screen.height(); ++y)
      for (int x = 0; x < screen.width(); ++x) v.push_back(screen.at(x, y));
    return v;
  }
  // One interior row of the window at columns l..r.
  std::string text(int y, int l, int r) const { return screen.row_text(y).substr(static_cast<size_t>(l), static_cast<size_t>(r - l + 1)); }
  Screen screen{80, 25};
  Windows windows;
};

TEST(Windows, OpenDrawsBorderAndInterior) {
  WindowFixture f;
  f.screen.move(7, 7);
  const std::vector<Cell> before = f.cells();
  // The corners are those of the interior, both inclusive. The border lies one cell further out,
  // here columns 4 and 21 and rows 9 and 13.
  int h = f.windows.create(5, 10, 20, 12, Border::Double, 0x0F, 0x03);
  ASSERT_GE(h, 0);
  f.windows.open(h);
  struct Expect {
    int x, y;
    std::uint8_t ch, attr;
  };
  const Expect cells[] = {
      {4, 9, 0xC9, 0x0F},   {21, 9, 0xBB, 0x0F},  {4, 13, 0xC8, 0x0F}, {21, 13, 0xBC, 0x0F},
      {5, 9, 0xCD, 0x0F},   {20, 13, 0xCD, 0x0F}, {4, 10, 0xBA, 0x0F}, {21, 12, 0xBA, 0x0F},
      {5, 10, ' ', 0x03},   {20, 12, ' ', 0x03},
  };
  for (const Expect& e : cells) EXPECT_EQ(f.screen.at(e.x, e.y), (Cell{e.ch, e.attr})) << e.x << "," << e.y;
  // Just outside the border nothing changed.
  EXPECT_EQ(f.screen.at(3, 10), before[10 * 80 + 3]);
  EXPECT_EQ(f.screen.at(22, 10), before[10 * 80 + 22]);
  EXPECT_EQ(f.screen.at(4, 8), before[8 * 80 + 4]);
  EXPECT_EQ(f.screen.at(4, 14), before[14 * 80 + 4]);
  // Writing positions are screen coordinates, not offsets into the window.
  EXPECT_EQ(f.windows.pos_x(h), 5);
  EXPECT_EQ(f.windows.pos_y(h), 10);
  EXPECT_EQ(f.screen.shown_cursor(), std::make_pair(5, 10));

  f.windows.close(h);
  f.windows.destroy(h);
  EXPECT_EQ(f.cells(), before);
  EXPECT_EQ(f.screen.shown_cursor(), std::make_pair(7, 7));
  EXPECT_EQ(f.windows.count(), 0);
}

TEST(Windows, StackedWindowsRestoreInReverse) {
  WindowFixture f;
  const std::vector<Cell> original = f.cells();
  int a = f.windows.create(5, 5, 30, 8, Border::Double, 0x0F, 0x03);
  int b = f.windows.create(20, 7, 50, 9, Border::Double, 0x1F, 0x1E);
  f.windows.open(a);
  f.windows.write(a, "lower");
  const std::vector<Cell> with_a = f.cells();
  f.windows.open(b);
  f.windows.write(b, "up");
  EXPECT_EQ(f.screen.shown_cursor(), std::make_pair(22, 7));
  EXPECT_EQ(f.screen.at(20, 7), (Cell{'u', 0x1E}));
  // The upper window goes first: the cells it gives back include the part of the lower window it
  // covered, border and text alike. Closed the other way round, it would put those cells back on a
  // screen the lower window had already left.
  f.windows.close(b);
  EXPECT_EQ(f.cells(), with_a);
  EXPECT_EQ(f.screen.shown_cursor(), std::make_pair(10, 5));
  f.windows.close(a);
  EXPECT_EQ(f.cells(), original);
  f.screen.set_cursor_shape({6, 7, true});
  EXPECT_FALSE(f.screen.shown_cursor().has_value());
}

// Two stacked windows over a redrawn screen: each keeps what it showed, and
// closing them uncovers what the redraw drew, not what stood there before.
TEST(Windows, RedrawBeneathKeepsTheWindowsOnTop) {
  WindowFixture f;
  const int low = f.windows.create(5, 10, 20, 12, Border::Double, 0x0F, 0x03);
  const int high = f.windows.create(15, 11, 30, 11, Border::Double, 0x0F, 0x05);
  const int unopened = f.windows.create(40, 2, 50, 3, Border::Double, 0x0F, 0x03);
  const std::vector<Cell> bare = f.cells();
  ASSERT_GE(low, 0);
  ASSERT_GE(high, 0);
  ASSERT_GE(unopened, 0);
  f.windows.open(low);
  f.windows.write(low, "lower window");
  f.windows.open(high);
  f.windows.write(high, "upper");
  // A position and attribute that differ from those the draw sets below, so that a failure to
  // restore them shows.
  f.screen.move(9, 9);
  f.screen.set_attr(0x4E);
  const std::vector<Cell> with_windows = f.cells();
  const auto cursor = f.screen.shown_cursor();
  std::vector<Cell> beneath_at_draw;
  // The windows come off, the draw runs, and they go back over the new picture, which also becomes
  // what closing them uncovers.
  f.windows.redraw_beneath([&] {
    beneath_at_draw = f.cells();
    f.screen.move(0, 0);
    f.screen.set_attr(0x21);
    f.screen.clear();
  });
  // The draw saw the screen bare: the windows were off it.
  EXPECT_EQ(beneath_at_draw, bare);
  const std::vector<Cell> after = f.cells();
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 80; ++x) {
      // Both rectangles include the border: the interior 5..20 by 10..12 makes 4..21 by 9..13. The
      // window that was never opened is not among them, so its area must show the redraw.
      const bool under = (x >= 4 && x <= 21 && y >= 9 && y <= 13) || (x >= 14 && x <= 31 && y >= 10 && y <= 12);
      const Cell expected = under ? with_windows[static_cast<size_t>(y * 80 + x)] : Cell{' ', 0x21};
      ASSERT_EQ(after[static_cast<size_t>(y * 80 + x)], expected) << x << "," << y;
    }
  EXPECT_EQ(f.screen.x(), 9);
  EXPECT_EQ(f.screen.y(), 9);
  EXPECT_EQ(f.screen.attr(), 0x4E);
  EXPECT_EQ(f.screen.shown_cursor(), cursor);
  f.windows.close(high);
  f.windows.close(low);
  for (const Cell& c : f.cells()) ASSERT_EQ(c, (Cell{' ', 0x21}));
}

TEST(Windows, WritingWrapsScrollsAndStepsBack) {
  WindowFixture f;
  int h = f.windows.create(10, 3, 13, 4, Border::Double, 0x0F, 0x03);  // 4 x 2
  f.windows.open(h);
  struct Step {
    const char* write;  // nullptr: step back
    const char* row0;
    const char* row1;
    int px, py;  // writing position relative to the interior
  };
  // The steps share one window, each going on from where the last one ended. A step back only
  // moves the position: the "d" stays until "D" overwrites it, and "ij" is still whole at the end.
  // After "gh" the position is already at the start of a blank bottom row, so the line feed in
  // "\nij" scrolls again and "efgh" is lost.
  const Step steps[] = {
      {"abc", "abc ", "    ", 3, 0},
      {"d", "abcd", "    ", 0, 1},
      {nullptr, "abcd", "    ", 3, 0},  // from the start of a row to the end of the one above
      {"D", "abcD", "    ", 0, 1},
      {"ef", "abcD", "ef  ", 2, 1},
      {"gh", "efgh", "    ", 0, 1},  // the bottom-right cell scrolls the interior
      {"\nij", "    ", "ij  ", 2, 1},
      {nullptr, "    ", "ij  ", 1, 1},
  };
  for (const Step& s : steps) {
    if (s.write)
      f.windows.write(h, s.write);
    else
      f.windows.step_back(h);
    const std::string label = s.write ? s.write : "step back";
    EXPECT_EQ(f.text(3, 10, 13), s.row0) << label;
    EXPECT_EQ(f.text(4, 10, 13), s.row1) << label;
    EXPECT_EQ(f.windows.pos_x(h), 10 + s.px) << label;
    EXPECT_EQ(f.windows.pos_y(h), 3 + s.py) << label;
    EXPECT_EQ(f.screen.shown_cursor(), std::make_pair(10 + s.px, 3 + s.py)) << label;
  }
  // Scrolling stays inside the interior: the border rows are untouched.
  EXPECT_EQ(f.screen.at(10, 2), (Cell{0xCD, 0x0F}));
  EXPECT_EQ(f.screen.at(10, 5), (Cell{0xCD, 0x0F}));
  EXPECT_EQ(f.screen.at(11, 4).attr, 0x03);

  // At the top-left a step back does nothing.
  int g = f.windows.create(30, 10, 40, 10, Border::Double, 0x0F, 0x03);
  f.windows.open(g);
  // The position must not move out of the interior onto the border.
  f.windows.step_back(g);
  EXPECT_EQ(f.windows.pos_x(g), 30);
  EXPECT_EQ(f.windows.pos_y(g), 10);
}

TEST(Windows, CapacityAndEmptyInterior) {
  WindowFixture f;
  // Windows take up a place from creation on, even though none of these is opened.
  int h[3];
  for (int& i : h) {
    i = f.windows.create(5, 5, 10, 6, Border::Double, 0x0F, 0x03);
    EXPECT_GE(i, 0);
  }
  EXPECT_EQ(f.windows.count(), 3);
  EXPECT_EQ(f.windows.create(5, 5, 10, 6, Border::Double, 0x0F, 0x03), -1);
  f.windows.destroy(h[1]);
  EXPECT_EQ(f.windows.count(), 2);
  EXPECT_GE(f.windows.create(5, 5, 10, 6, Border::Double, 0x0F, 0x03), 0);

  // A fresh set with all its places free, so that -1 can only come from the empty interior: right
  // 9 is left of 10, and bottom 4 is above top 5.
  Windows more(f.screen, 3);
  EXPECT_EQ(more.create(10, 5, 9, 6, Border::Double, 0x0F, 0x03), -1);
  EXPECT_EQ(more.create(10, 5, 10, 4, Border::Double, 0x0F, 0x03), -1);
}

TEST(Windows, ClippedAtTheScreenEdges) {
  struct Case {
    int left, top, right, bottom;
  };
  const Case cases[] = {
      {5, 24, 75, 25},   // the message window opened from the bottom row
      {5, 25, 75, 26},   // wholly below the screen
      {0, 0, 79, 24},    // border all outside
      {70, 10, 90, 12},  // past the right edge
  };
  for (const Case& c : cases) {
    WindowFixture f;
    const std::vector<Cell> before = f.cells();
    int h = f.windows.create(c.left, c.top, c.right, c.bottom, Border::Double, 0x0F, 0x03);
    // Lying partly or wholly off the screen is no reason to refuse a window.
    ASSERT_GE(h, 0);
    f.windows.open(h);
    // Enough text to wrap and scroll where cells are off the screen: the first window holds 2 rows
    // of 71, or 142 characters, so 200 overflow it. None of this may touch cells outside the
    // window, or the final comparison fails.
    f.windows.write(h, std::string(200, 'm') + "\n\n\n");
    f.windows.step_back(h);
    f.windows.close(h);
    f.windows.destroy(h);
    EXPECT_EQ(f.cells(), before) << c.left << "," << c.top;
  }
  WindowFixture f;
  int h = f.windows.create(5, 24, 75, 25, Border::Double, 0x0F, 0x03);
  f.windows.open(h);
  f.windows.write(h, "seen");
  // The border's top row, 23, is still on the screen although the bottom one is not.
  EXPECT_EQ(f.screen.at(4, 23).ch, 0xC9);
  EXPECT_EQ(f.text(24, 5, 8), "seen");
}

}  // namespace
}  // namespace tarn::console
