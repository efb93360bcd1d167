#include "screens/bulletin_viewer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "screens/help.h"
#include "screens/screen_fixture.h"

namespace tarn {
namespace {

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
  return text;
}

// Runs the b command with `keys` typed (the number prompt's keys first) and
// returns the screens at the waits that came after the prompt.
std::vector<console::Screen> run_bulletin(ScreenFixture& f, const std::string& number_keys,
                                          const std::string& pager_keys) {
  f.term.push_keys((number_keys + pager_keys).c_str());
  show_bulletin(f.sys);
  std::vector<console::Screen> w = f.term.waits;
  w.erase(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(std::min(number_keys.size(), w.size())));
  return w;
}

TEST(Bulletin, ExactlyOnePageThenTheExitBarOnAnEmptyScreen) {
  for (const char* answer : {"y", " "}) {
    SCOPED_TRACE(answer);
    ScreenFixture f;
    testutil::write_file(f.tmp.file("bull7"), numbered_lines(23));
    auto waits = run_bulletin(f, "7\r", std::string(answer) + "x");
    ASSERT_EQ(waits.size(), 2u);
    auto page = rows_of(waits[0]);
    EXPECT_EQ(page[0], "line 01");
    EXPECT_EQ(page[22], "line 23");
    EXPECT_EQ(page[23], "");
    EXPECT_EQ(page[24], "--more-- (Y/n/c):");
    auto last = rows_of(waits[1]);
    EXPECT_EQ(last[1], kShortExit);
    last[1].clear();
    EXPECT_EQ(last, std::vector<std::string>(25));
    EXPECT_TRUE(all_blank(f.screen()));
    EXPECT_EQ(f.term.pending_keys(), 0u);
    EXPECT_TRUE(f.pauses.empty());
  }
}

TEST(Bulletin, AnswerNStopsAtOnceWithoutTheExitBar) {
  for (const char* answer : {"nz", "qz", "Qz", "\x1bz"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(answer)));
    ScreenFixture f;
    testutil::write_file(f.tmp.file("bull7"), numbered_lines(40));
    auto waits = run_bulletin(f, "7\r", answer);
    EXPECT_EQ(waits.size(), 1u);
    EXPECT_EQ(f.sys.more_state, MoreState::MoreNo);
    EXPECT_TRUE(all_blank(f.screen()));
    EXPECT_EQ(f.term.pending_keys(), 1u);  // no exit wait took the z
  }
}

TEST(Bulletin, AnswerCScrollsToTheEndThenWaits) {
  ScreenFixture f;
  testutil::write_file(f.tmp.file("bull7"), numbered_lines(60));
  auto waits = run_bulletin(f, "7\r", "cx");
  ASSERT_EQ(waits.size(), 2u);
  auto end = rows_of(waits[1]);
  EXPECT_EQ(end[21], "line 59");
  EXPECT_EQ(end[22], "line 60");
  EXPECT_EQ(end[23], "");
  EXPECT_EQ(end[24], kShortExit);
  EXPECT_EQ(f.sys.more_state, MoreState::MoreContinuous);
  EXPECT_TRUE(all_blank(f.screen()));
}

// An answer c in the bulletin viewer holds for the help screen's pauses
// until a viewer starts afresh.
TEST(Bulletin, ContinuousCarriesIntoALaterPageBreakScreen) {
  ScreenFixture f;
  testutil::write_file(f.tmp.file("bull7"), numbered_lines(60));
  run_bulletin(f, "7\r", "cx");
  f.term.waits.clear();
  f.term.push_key('x');
  show_help(f.sys);
  ASSERT_EQ(f.term.waits.size(), 1u);  // only the closing key
  // The first page went by on a cleared screen; the rest stands alone.
  EXPECT_EQ(f.term.waits[0].row_trimmed(0), " b              view BBBS bulletins (prompts for a bulletin number)");

  run_bulletin(f, "7\r", "yyx");
  EXPECT_EQ(f.sys.more_state, MoreState::MoreYes);
  f.term.waits.clear();
  f.term.push_keys("yx");
  show_help(f.sys);
  ASSERT_EQ(f.term.waits.size(), 2u);
  EXPECT_EQ(f.term.waits[0].row_trimmed(24), "--more--");
}

TEST(Bulletin, NameFromNumberAndLanguageWithoutFallBack) {
  struct Case {
    int language;
    std::map<std::string, std::string> files;
    std::string keys;
    std::string shown;  // empty: nothing is shown
  };
  const Case cases[] = {
      {0, {{"bull5", "plain"}}, "5\r", "plain"},
      {2, {{"bull5", "plain"}, {"bull5.2", "english"}}, "5\r", "english"},
      {2, {{"bull5", "plain"}}, "5\r", ""},
      {0, {{"bull5.2", "english"}}, "5\r", ""},
      // An empty answer is bulletin 0.
      {0, {{"bull0", "zero"}}, "\r", "zero"},
      {0, {{"bull12", "twelve"}, {"bull1", "one"}}, "12\r", "twelve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "language " << c.language << " keys " << c.keys);
    ScreenFixture f;
    f.sys.config.language = static_cast<std::int8_t>(c.language);
    for (const auto& [name, text] : c.files) testutil::write_file(f.tmp.file(name), text + "\r\n");
    f.screen().put("main screen\nsecond row");
    const auto before = rows_of(f.screen());
    auto waits = run_bulletin(f, c.keys, "x");
    if (c.shown.empty()) {
      EXPECT_TRUE(waits.empty());
      EXPECT_EQ(rows_of(f.screen()), before);
      EXPECT_EQ(f.term.pending_keys(), 1u);
      // Five attempts with their pauses between; none after the last.
      EXPECT_EQ(f.pauses, std::vector<int>(4, 200));
    } else {
      ASSERT_EQ(waits.size(), 1u);
      EXPECT_EQ(waits[0].row_trimmed(0), c.shown);
      EXPECT_EQ(waits[0].row_trimmed(2), kShortExit);
      EXPECT_TRUE(f.pauses.empty());
    }
  }
}

TEST(Bulletin, LongLineComesInPiecesOf78) {
  std::string line;
  for (int i = 0; i < 200; ++i) line += "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
  ScreenFixture f;
  testutil::write_file(f.tmp.file("bull3"), numbered_lines(22) + line + "\r\nafter\r\n");
  auto waits = run_bulletin(f, "3\r", "yx");
  ASSERT_EQ(waits.size(), 2u);
  // The second piece ends on row 23: the pager comes before the third.
  auto page = rows_of(waits[0]);
  EXPECT_EQ(page[21], "line 22");
  EXPECT_EQ(page[22], line.substr(0, 80));
  EXPECT_EQ(page[23], line.substr(80, 76));
  EXPECT_EQ(page[24], "--more-- (Y/n/c):");
  auto rest = rows_of(waits[1]);
  EXPECT_EQ(rest[0], line.substr(156));
  EXPECT_EQ(rest[0].size(), 44u);
  EXPECT_EQ(rest[1], "after");
  EXPECT_EQ(rest[3], kShortExit);
}

TEST(Bulletin, LastLineWithoutLineEndAndBytesShownAsGlyphs) {
  ScreenFixture f;
  testutil::write_file(f.tmp.file("bull4"), std::string("first \x1b[2J\rx\r\nlast"));
  auto waits = run_bulletin(f, "4\r", "x");
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].row_trimmed(0), "first \x1b[2J\rx");
  EXPECT_EQ(waits[0].row_trimmed(1), "last");
  EXPECT_EQ(waits[0].row_trimmed(2), kShortExit);
  EXPECT_EQ(waits[0].at(0, 0).attr, 0x07);
}

}  // namespace
}  // namespace tarn
