/*
 * Checks the user statistics page, which shows most figures twice, without and with the SysOp, who
 * is the first record of the user file. StatsFixture puts its own recording console into the
 * System; users writes the records that user builds, and run then queues the keys, calls
 * show_user_db_stats and returns the last screen shown. The file has to be written before the run,
 * and a test that depends on the year sets the clock before it too. The cases cover the averages,
 * calendar years, large sums, an empty list, the page break and a missing file.
 */
#include "screens/user_db_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "screen_fixture.h"
#include "user_file.h"
#include "recording_terminal.h"

namespace tarn {
namespace {

using testutil::packed_day;
using testutil::UserFields;

using testutil::RecordingTerminal;

// Replaces the console of the base fixture with one of its own, of the height the test asks for.
// The System keeps a pointer to rec_con and the sleep hook captures this, so a fixture must stay
// where it was built and not be copied.
struct StatsFixture : CoreFixture {
  explicit StatsFixture(int height) : CoreFixture(80, height), rec(80, height), rec_con(rec) {
    sys.console = &rec_con;
    sys.bbbs.user_path = tmp.file("bbbsuser.dat");
    // Counts the call and returns at once, so that a test can tell whether a retry was made
    // without spending the time.
    sys.sleep = [this](int) { ++sleeps; };
  }
  void users(const std::vector<UserFields>& u) const { testutil::write_file(sys.bbbs.user_path, testutil::user_file(u)); }
  // Runs the screen with `keys` typed (one per wait) and gives back what the
  // last wait showed.
  const console::Screen& run(int keys) {
    // All keys are queued beforehand. The check after the call finds keys the page did not use, so
    // a page with fewer waits than expected fails.
    for (int i = 0; i < keys; ++i) rec.push_key(' ');
    show_user_db_stats(sys);
    EXPECT_EQ(rec.pending_keys(), 0u);
    return rec.last_presented;
  }
  // Has to stay above rec_con: members are initialised in the order they are declared, and rec_con
  // is built on rec.
  RecordingTerminal rec;
  console::Console rec_con;
  int sleeps = 0;
};

// The screen rows of the twenty figure rows on a screen tall enough for all.
constexpr int kFigureRow[20] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 20, 21, 22, 23};
constexpr const char* kStatsHeader = "------------- general stats (SysOp not included / included) -----------------";

// The time limit is signed here and stored in an unsigned field, so -1 goes into the file as
// 65535. The page has to read it back as -1.
UserFields user(std::uint8_t status, std::int16_t time_limit, std::uint16_t time_bank, std::uint32_t times_on,
                std::uint32_t msgs_left, std::uint32_t uploads, std::uint32_t downloads, std::uint32_t kbytes_up,
                std::uint32_t kbytes_down, std::uint32_t last_on) {
  UserFields u;
  u.name = "U";
  u.status = status;
  u.time_limit = static_cast<std::uint16_t>(time_limit);
  u.time_bank = time_bank;
  u.times_on = times_on;
  u.msgs_left = msgs_left;
  u.uploads = uploads;
  u.downloads = downloads;
  u.kbytes_up = kbytes_up;
  u.kbytes_down = kbytes_down;
  u.last_on = last_on;
  return u;
}

TEST(UserDbStats, ThreeRecords) {
  StatsFixture f(50);  // the clock says 24.12.2023
  // The left column leaves out the first record. Time limits: (60 - 1) / 2 = 29.50 on the left and
  // (120 + 60 - 1) / 3 = 59.67 on the right. A megabyte is 1000 kilobytes: uploads of 500 + 60
  // make 0.56, shown as 0.6 MB, and 1560 make 1.6 MB. Total downloads are rounded to whole
  // megabytes, so 60 kilobytes print as 0 MB while their average still shows 0.03.
  f.users({
      user(0, 120, 30, 500, 40, 10, 20, 1000, 2000, packed_day(2023, 6, 1)),  // the SysOp
      user(0, 60, 0, 1, 3, 1, 4, 500, 60, packed_day(2022, 12, 31)),
      user(2, -1, 0, 2, 0, 0, 0, 60, 0, packed_day(2023, 1, 1)),
  });
  const console::Screen& s = f.run(1);
  const char* rows[20] = {
      "Total users..........................:          2          3",
      "  Active.............................:          1          2",
      "  Killed.............................:          1          1",
      "  Get lost...........................:          0          0",
      "Total messages left..................:          3         43",
      "Average messages left / user.........:       1.50      14.33",
      "Total calls..........................:          3        503",
      "Average calls / user.................:       1.50     167.67",
      "Average timelimit....................:      29.50 min  59.67 mins",
      "How many have called this year.......:          1          2",
      "How many have time in the timebank...:          0          1",
      "How many have called more than once..:          1          2",
      "Total uploaded files.................:          1         11",
      "Average uploaded files / user........:       0.50       3.67",
      "Total uploaded.......................:        0.6 MB     1.6 MB",
      "Average uploaded / user..............:       0.28 MB    0.52 MB",
      "Total downloaded files...............:          4         24",
      "Average downloaded files / user......:       2.00       8.00",
      "Total downloaded.....................:          0 MB       2 MB",
      "Average downloaded / user............:       0.03 MB    0.69 MB",
  };
  EXPECT_EQ(s.row_trimmed(0), "");
  EXPECT_EQ(s.row_trimmed(1), kStatsHeader);
  // kFigureRow skips rows 14 and 19, the blank lines that separate the groups.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(s.row_trimmed(kFigureRow[i]), rows[i]) << "row " << i + 1;
  EXPECT_EQ(s.row_trimmed(14), "");
  EXPECT_EQ(s.row_trimmed(19), "");
  EXPECT_EQ(s.row_trimmed(24), kExit);
  // Labels in 3, the two values in 0x0B, the bars in 7.
  for (int x = 0; x < 39; ++x) ASSERT_EQ(s.at(x, 2).attr, 0x03) << x;
  // The label ends at column 38; two values of ten columns with a blank between them fill columns
  // 39 to 59.
  for (int x = 39; x < 60; ++x) ASSERT_EQ(s.at(x, 2).attr, 0x0B) << x;
  EXPECT_EQ(s.at(0, 1).attr, 0x07);
  EXPECT_EQ(s.at(0, 24).attr, 0x07);
  // After the key the screen is cleared.
  EXPECT_EQ(f.rec_con.screen.row_trimmed(1), "");
  EXPECT_EQ(f.rec_con.screen.row_trimmed(24), "");
}

TEST(UserDbStats, CalledThisYearByFullCalendarYear) {
  struct Case {
    std::time_t clock;  // UTC, the fixture's local time
    std::uint32_t last_on;
    int counted;
  };
  // The pairs lie on either side of a new year, down to the first second of 2000. Comparing the
  // last two digits would count a call of 1980 in 2080. The 2080 clock value does not fit in a
  // signed 32-bit integer.
  const Case cases[] = {
      {1704067230, packed_day(2023, 12, 31), 0},  // 1.1.2024 00:00:30
      {1704067230, packed_day(2024, 1, 1), 1},
      {946684800, packed_day(1999, 12, 31), 0},   // 1.1.2000 00:00:00
      {946684800, packed_day(2000, 1, 1), 1},
      {3484425600, packed_day(1980, 6, 1), 0},    // 1.6.2080: the same two last digits
      {3484425600, packed_day(2080, 6, 1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clock << " " << std::hex << c.last_on);
    StatsFixture f(50);
    f.clock = c.clock;
    // The first record is the SysOp with a last call of 0, which counts for no year. The second is
    // the user under test, so both columns must show the same number.
    f.users({user(0, 0, 0, 0, 0, 0, 0, 0, 0, 0), user(0, 0, 0, 0, 0, 0, 0, 0, 0, c.last_on)});
    const console::Screen& s = f.run(1);
    char want[96];
    std::snprintf(want, sizeof want, "How many have called this year.......: %10d %10d", c.counted, c.counted);
    EXPECT_EQ(s.row_trimmed(kFigureRow[9]), want);
  }
}

TEST(UserDbStats, EdgeCounts) {
  // times_on 1 is not "more than once", 2 is; status 5 is in no status row;
  // the SysOp alone has time banked.
  StatsFixture f(50);
  f.users({
      user(0, 0, 9, 0, 0, 0, 0, 0, 0, 0),
      user(5, 0, 0, 1, 0, 0, 0, 0, 0, 0),
      user(1, 0, 0, 2, 0, 0, 0, 0, 0, 0),
  });
  const console::Screen& s = f.run(1);
  // The user with status 5 counts in the total but in none of the three rows below, so the left
  // column has 2 users while its statuses add up to 1.
  EXPECT_EQ(s.row_trimmed(kFigureRow[0]), "Total users..........................:          2          3");
  EXPECT_EQ(s.row_trimmed(kFigureRow[1]), "  Active.............................:          0          1");
  EXPECT_EQ(s.row_trimmed(kFigureRow[2]), "  Killed.............................:          0          0");
  EXPECT_EQ(s.row_trimmed(kFigureRow[3]), "  Get lost...........................:          1          1");
  EXPECT_EQ(s.row_trimmed(kFigureRow[10]), "How many have time in the timebank...:          0          1");
  EXPECT_EQ(s.row_trimmed(kFigureRow[11]), "How many have called more than once..:          1          1");
}

TEST(UserDbStats, NobodyButTheSysOpOrNobodyAtAll) {
  // The left column has nobody to divide by: 0 counts and 0.00 averages.
  struct Case {
    std::vector<UserFields> users;
    std::string right_users, right_calls, right_avg_calls, right_limit;
  };
  const Case cases[] = {
      {{}, "0", "0", "0.00", "  0.00 mins"},
      {{user(0, 90, 0, 7, 0, 0, 0, 0, 0, 0)}, "1", "7", "7.00", " 90.00 mins"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.users.size());
    StatsFixture f(50);
    // An empty list still writes a file, and the page is drawn with zeros; with no file at all
    // nothing is drawn.
    f.users(c.users);
    const console::Screen& s = f.run(1);
    // Pads to the ten columns of a value. The text must not be longer than that, as 10 - v.size()
    // is unsigned and would wrap.
    auto right = [](const std::string& v) { return std::string(10 - v.size(), ' ') + v; };
    EXPECT_EQ(s.row_trimmed(kFigureRow[0]), "Total users..........................:          0 " + right(c.right_users));
    EXPECT_EQ(s.row_trimmed(kFigureRow[6]), "Total calls..........................:          0 " + right(c.right_calls));
    EXPECT_EQ(s.row_trimmed(kFigureRow[7]), "Average calls / user.................:       0.00 " + right(c.right_avg_calls));
    EXPECT_EQ(s.row_trimmed(kFigureRow[8]), "Average timelimit....................:       0.00 min " + c.right_limit);
    // A division of zero by zero would print as nan, and any other number divided by zero as inf,
    // so no row may hold either.
    for (int y = 0; y < 50; ++y) {
      const std::string r = s.row_text(y);
      ASSERT_EQ(r.find("nan"), std::string::npos) << r;
      ASSERT_EQ(r.find("inf"), std::string::npos) << r;
    }
  }
}

TEST(UserDbStats, SumsPastSinglePrecision) {
  // 16,777,217 is the first count a single-precision sum cannot hold, and
  // two times 4,294,967,295 kilobytes pass 32 bits.
  StatsFixture f(50);
  f.users({
      user(0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      user(0, 0, 0, 16777217, 16777217, 0, 0, 4294967295u, 4294967295u, 0),
      user(0, 0, 0, 16777217, 16777217, 0, 0, 4294967295u, 4294967295u, 0),
  });
  const console::Screen& s = f.run(1);
  EXPECT_EQ(s.row_trimmed(kFigureRow[4]), "Total messages left..................:   33554434   33554434");
  EXPECT_EQ(s.row_trimmed(kFigureRow[6]), "Total calls..........................:   33554434   33554434");
  // The sum 33554434 gives 16777217.00 for two users and 11184811.33 for three. The left value
  // needs eleven characters and pushes the right one over by one column, as the width is a minimum
  // and does not cut.
  EXPECT_EQ(s.row_trimmed(kFigureRow[7]), "Average calls / user.................: 16777217.00 11184811.33");
  // Two times 4294967295 is 8589934590 kilobytes, or 8589934.59 MB: one decimal for uploads, none
  // for downloads.
  EXPECT_EQ(s.row_trimmed(kFigureRow[14]), "Total uploaded.......................:  8589934.6 MB 8589934.6 MB");
  EXPECT_EQ(s.row_trimmed(kFigureRow[18]), "Total downloaded.....................:    8589935 MB 8589935 MB");
}

TEST(UserDbStats, MoreAtTheBottomOfA25RowScreen) {
  StatsFixture f(25);
  f.users({user(0, 0, 0, 0, 0, 0, 0, 0, 0, 0), user(0, 0, 0, 0, 0, 0, 0, 0, 0, 0)});
  const console::Screen& last = f.run(2);  // one key for --more--, one to exit
  ASSERT_EQ(f.rec.shots.size(), 2u);
  // The twentieth row ends on the last row: --more-- there, once.
  const console::Screen& at_more = f.rec.shots[0];
  // Row 23 carries the last of the figure rows, so the prompt on row 24 comes when all of them are
  // out and only the exit line is left.
  EXPECT_EQ(at_more.row_text(23).substr(0, 39), "Average downloaded / user............: ");
  EXPECT_EQ(at_more.row_trimmed(24), "--more--");
  // After it, the exit line stands alone at the top of a cleared screen.
  EXPECT_EQ(last.row_trimmed(0), kExit);
  for (int y = 1; y < 25; ++y) ASSERT_EQ(last.row_trimmed(y), "") << y;
}

TEST(UserDbStats, UnreadableFileDrawsNothing) {
  StatsFixture f(25);  // no user file
  f.rec_con.screen.put("MAIN SCREEN");
  // Called directly and with no key queued, since run expects a page that waits and returns what
  // it showed.
  show_user_db_stats(f.sys);
  EXPECT_EQ(f.rec_con.screen.row_trimmed(0), "MAIN SCREEN");
  EXPECT_EQ(f.rec.presents, 0);
  EXPECT_EQ(f.sleeps, 0);  // opened once, no retries
}

}  // namespace
}  // namespace tarn
