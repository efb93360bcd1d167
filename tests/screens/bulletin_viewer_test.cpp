/*
 * Drives the bulletin command from scripted keys and checks the screens it leaves. A test writes
 * its bulletin files into the fixture's temporary directory first, then queues the keys and runs
 * the command to its end, so files and keys must be in place before the call. The recording
 * terminal keeps the screen at each waiting key read, and those snapshots are compared row by row.
 * Keys still pending afterwards show which waits took place, and the recorded pauses show whether
 * a file was looked for again.
 */
#include "screens/bulletin_viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "screens/help.h"
#include "screens/screen_fixture.h"
#include "screens/settings.h"
#include "screens/system_info.h"
#include "screens/user_db_stats.h"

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
  // Each key of the number prompt is taken by one waiting read, so "7\r" accounts for the first
  // two snapshots. The min keeps the erase within range when the command stopped reading early.
  w.erase(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(std::min(number_keys.size(), w.size())));
  return w;
}

// 23 lines fill rows 0 to 22, which is just enough to bring up the pager although no text is left.
// The next page therefore holds nothing but the exit bar on row 1; that row is checked, then
// blanked, so that one comparison covers the other 24.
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
  // The z is bait: an exit wait would take it, so one pending key at the end proves that the
  // answer left the viewer directly.
  for (const char* answer : {"nz", "qz", "Qz", "\x1bz"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(answer)));
    ScreenFixture f;
    testutil::write_file(f.tmp.file("bull7"), numbered_lines(40));
    auto waits = run_bulletin(f, "7\r", answer);
    EXPECT_EQ(waits.size(), 1u);
    EXPECT_EQ(f.sys.more_state, MoreState::No);
    EXPECT_TRUE(all_blank(f.screen()));
    EXPECT_EQ(f.term.pending_keys(), 1u);  // no exit wait took the z
  }
}

// After the c the remaining lines scroll by without another pager, hence two waits for 60 lines.
// The end of the text stands on row 22, above a blank row and the exit bar.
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
  EXPECT_EQ(f.sys.more_state, MoreState::Continuous);
  EXPECT_TRUE(all_blank(f.screen()));
}

// An answer c lasts for the screen where it was given: every screen that
// pages with page_break starts with the answer reset and shows its first
// page at a "--more--", also right after a c in the bulletin viewer.
TEST(Bulletin, ContinuousEndsWithTheScreenWhereItWasGiven) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below cannot capture; the system information case
    // builds its host data inside its own body.
    void (*show)(System&);
    std::string first_row;  // row 0 of the first page
  };
  const std::string title = " The Tarn/2 v0.24b  |  a BBBS/2 monitoring util  |";
  const Case cases[] = {
      {"help", [](System& s) { show_help(s); }, title},
      {"settings", [](System& s) { show_settings(s, "/opt/tarn/tarn"); }, title},
      {"system information",
       [](System& s) {
         platform::HostInfo h;
         // Thirty file systems make the listing longer than the 25 rows of the screen, so that it
         // has to page.
         for (int i = 1; i <= 30; ++i) {
           platform::FileSystem fs;
           fs.mount_point = "/m" + std::to_string(i);
           fs.fs_type = "ext4";
           fs.queried = true;
           fs.size_bytes = 1048576;
           fs.free_bytes = 524288;
           h.file_systems.push_back(fs);
         }
         show_system_info(s, h);
       },
       title},
      {"user database statistics", [](System& s) { show_user_db_stats(s); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenFixture f;
    f.sys.bbbs.node_count = 12;
    f.sys.bbbs.user_path = f.tmp.file("bbbsuser.dat");
    testutil::write_file(f.sys.bbbs.user_path, "");
    testutil::write_file(f.tmp.file("bull7"), numbered_lines(60));
    run_bulletin(f, "7\r", "cx");
    ASSERT_EQ(f.sys.more_state, MoreState::Continuous);
    // Drops the bulletin's own snapshots, so that the two counted below belong to the second
    // screen alone: the space answers its pager, the x its closing wait.
    f.term.waits.clear();
    f.term.push_keys(" x");
    c.show(f.sys);
    EXPECT_EQ(f.term.pending_keys(), 0u);
    EXPECT_EQ(f.term.waits.size(), 2u);
    if (f.term.waits.size() != 2) continue;
    EXPECT_EQ(f.term.waits[0].row_trimmed(0), c.first_row);
    EXPECT_EQ(f.term.waits[0].row_trimmed(24), "--more--");
    // The second wait is the closing one, under the exit bar.
    const auto last = rows_of(f.term.waits[1]);
    EXPECT_NE(std::find(last.begin(), last.end(), kExit), last.end());
  }
}

// Language 0 reads the bare name and language 2 the name with ".2"; when that one file is absent
// the other is not used instead. A missing file leaves the main screen as it was and the x unread.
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
      // The ends of what a bulletin number holds.
      {0, {{"bull127", "top"}}, "127\r", "top"},
      {0, {{"bull-128", "bottom"}}, "-128\r", "bottom"},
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

// A number past what a bulletin number holds shows nothing, without trying
// a file: never the bulletin that its low 8 bits would name.
TEST(Bulletin, NumberTheAnswerCannotHoldShowsNothing) {
  // The low 8 bits of these, read as signed, are 44, -56, -128, 127, -24 and 25: 300 - 256 = 44,
  // for instance, and 1000 - 1024 = -24. A file exists for each, so a wrapped number would show
  // text. The empty pause list tells this refusal from a missing file, which costs four pauses.
  const char* const typed[] = {"300\r", "200\r", "128\r", "-129\r", "1000\r", "-999\r"};
  for (const char* keys : typed) {
    SCOPED_TRACE(keys);
    ScreenFixture f;
    for (const char* name : {"bull44", "bull-56", "bull-128", "bull127", "bull-24", "bull25"})
      testutil::write_file(f.tmp.file(name), std::string(name) + "\r\n");
    f.screen().put("main screen");
    const auto before = rows_of(f.screen());
    auto waits = run_bulletin(f, keys, "x");
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(rows_of(f.screen()), before);
    EXPECT_EQ(f.term.pending_keys(), 1u);
    EXPECT_TRUE(f.pauses.empty());
  }
}

// The pieces follow each other without a line break, so the screen still wraps at 80 columns: two
// pieces make 156 characters, 80 on row 22 and 76 on row 23. The third holds the last 200 - 156 =
// 44 and opens the next page.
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
  // Only the CR LF pair ends a line here; the escape sequence and the lone CR stay in row 0 as
  // characters. The unended last line is followed directly by the exit bar, where an ended one
  // leaves a blank row between.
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
