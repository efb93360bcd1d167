#include "screens/help.h"

#include <gtest/gtest.h>

#include "screen_fixture.h"

namespace tarn {
namespace {

const std::string kHeading = "--------------------------- The Tarn/2 Online-Help --------------------------";
const std::string kLineL = " l            * view BBBS log file (log of currently active node)";
// What follows the line for l.
const std::vector<std::string> kTail = {
    " b              view BBBS bulletins (prompts for a bulletin number)",
    " a              view last callers list (all nodes)",
    " n            * view last callers list (currently active node)",
    " w              call history chart (weekdays, hours, the last 30 days)",
    "",
    " \"*\" - if uppercase, command prompts for a target node number!",
    kExit,
};

std::vector<std::string> rows_from(const console::Screen& s, int first, std::size_t count) {
  auto r = rows_of(s);
  return std::vector<std::string>(r.begin() + first, r.begin() + first + static_cast<std::ptrdiff_t>(count));
}

// On 25 rows the pause comes after the line for l, whatever the answer; the
// rest follows on a cleared screen.
TEST(Help, PausesAfterTheLineForLOn25Rows) {
  for (int answer : {'y', 'n', ' ', 'c'}) {
    SCOPED_TRACE(answer);
    ScreenFixture f;
    f.term.push_key(answer);
    f.term.push_key('x');
    show_help(f.sys);
    ASSERT_EQ(f.term.waits.size(), 2u);
    const console::Screen& first = f.term.waits[0];
    EXPECT_EQ(first.row_trimmed(0), " The Tarn/2 v0.24b  |  a BBBS/2 monitoring util  |");
    EXPECT_EQ(first.row_trimmed(1), kHeading);
    EXPECT_EQ(first.row_trimmed(2), " Esc            exit");
    EXPECT_EQ(first.row_trimmed(21), " c              clears the user info sheet");
    EXPECT_EQ(first.row_trimmed(22), "");
    EXPECT_EQ(first.row_trimmed(23), kLineL);
    EXPECT_EQ(first.row_trimmed(24), "--more--");
    for (int y = 1; y < 25; ++y) ASSERT_EQ(first.at(0, y).attr, 0x07) << y;
    EXPECT_EQ(rows_from(f.term.waits[1], 0, kTail.size()), kTail);
    EXPECT_TRUE(all_blank(f.screen()));
    EXPECT_EQ(f.term.pending_keys(), 0u);
  }
}

// The blank line before l has no pause of its own: on 24 rows it reaches the
// last row, the line for l scrolls the page up, and the pause follows it.
TEST(Help, NoPauseAfterTheBlankLineBeforeL) {
  ScreenFixture f(80, 24);
  f.term.push_keys("yx");
  show_help(f.sys);
  ASSERT_EQ(f.term.waits.size(), 2u);
  const console::Screen& first = f.term.waits[0];
  EXPECT_EQ(first.row_trimmed(0), kHeading);
  EXPECT_EQ(first.row_trimmed(21), "");
  EXPECT_EQ(first.row_trimmed(22), kLineL);
  EXPECT_EQ(first.row_trimmed(23), "--more--");
  EXPECT_EQ(rows_from(f.term.waits[1], 0, kTail.size()), kTail);
}

// The heading starts its own row below the title bar on any width.
TEST(Help, HeadingOnItsOwnRowOnAnyWidth) {
  for (int width : {80, 81, 100, 132}) {
    SCOPED_TRACE(width);
    ScreenFixture f(width, 50);
    f.term.push_key('x');
    show_help(f.sys);
    ASSERT_EQ(f.term.waits.size(), 1u);
    const console::Screen& page = f.term.waits[0];
    EXPECT_EQ(page.row_trimmed(0), " The Tarn/2 v0.24b  |  a BBBS/2 monitoring util  |");
    EXPECT_EQ(page.row_trimmed(1), kHeading);
    EXPECT_EQ(page.row_trimmed(2), " Esc            exit");
    EXPECT_EQ(page.row_trimmed(23), kLineL);
  }
}

TEST(Help, OnePageOn50Rows) {
  ScreenFixture f(80, 50);
  f.term.push_key('x');
  show_help(f.sys);
  ASSERT_EQ(f.term.waits.size(), 1u);
  const console::Screen& page = f.term.waits[0];
  EXPECT_EQ(page.row_trimmed(1), kHeading);
  EXPECT_EQ(page.row_trimmed(9), " v              view Tarn/2 log file");
  EXPECT_EQ(page.row_trimmed(10), "");
  EXPECT_EQ(page.row_trimmed(15), "");
  EXPECT_EQ(page.row_trimmed(16), " Enter          view user info (user who is logged to currently active node)");
  EXPECT_EQ(page.row_trimmed(22), "");
  EXPECT_EQ(page.row_trimmed(23), kLineL);
  EXPECT_EQ(rows_from(page, 24, kTail.size()), kTail);
  EXPECT_EQ(page.row_trimmed(24 + static_cast<int>(kTail.size())), "");
  EXPECT_TRUE(all_blank(f.screen()));
}

}  // namespace
}  // namespace tarn
