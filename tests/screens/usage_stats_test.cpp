/*
 * Checks the table of seven days that show_usage_stats draws from the statistics file, with its
 * average and totals rows, its colours and its dates. stats_file builds the bytes, a test writes
 * them to stat_path and queues one key, and the screen is then read from what the terminal last
 * presented, since the page is cleared after the key. The dates come from the fixture's clock and
 * not from the file, so a test of dates sets the clock and writes a file of zeros.
 */
#include "screens/usage_stats.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "screen_fixture.h"

namespace tarn {
namespace {

// One day's six counts: users calls/msgs, SysOp calls/msgs, net calls/msgs.
using Day = std::array<std::uint32_t, 6>;

// A statistics file: the six counts of each day at 72 d + 8, 12, 32, 36, 56
// and 60, every other byte `fill`, cut to `size` bytes.
std::string stats_file(const std::array<Day, 7>& days, char fill = '\0', std::size_t size = 504) {
  // Starts at the full 504 bytes, 72 for each of seven days, whatever size is asked for, so that
  // the stores below stay inside the string.
  std::string b(504, fill);
  const std::size_t at[6] = {8, 12, 32, 36, 56, 60};
  for (std::size_t d = 0; d < 7; ++d)
    for (std::size_t i = 0; i < 6; ++i) testutil::store32(b, 72 * d + at[i], days[d][i]);
  // Cutting comes last, so counts past the end are lost and the others stay in place. Today's
  // record starts at 432: a size of 444 keeps the users' calls at 440 to 443 and loses the
  // messages from 444 on.
  b.resize(size);
  return b;
}

// The screen lock is held from the start, as while a key's command runs.
struct UsageFixture : CoreFixture {};

// Oldest day first, so index 6 is today; the fixture's clock stands at 24.12.2023.
const char* const kDates[7] = {"18.12.23", "19.12.23", "20.12.23", "21.12.23", "22.12.23", "23.12.23", "24.12.23"};
const std::string kZeroRow = "         0 /   0      0 /   0      0 /   0      0 /   0";

TEST(UsageStats, Tables) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> days;  // rows after their dates; empty: all zero
    std::string average;
    std::string totals;
  };
  std::array<Day, 7> none{};
  std::array<Day, 7> today_only{};
  today_only[6] = {12, 0, 0, 0, 0, 0};
  std::array<Day, 7> ones{};
  for (Day& d : ones) d = {1, 0, 0, 0, 0, 0};
  std::array<Day, 7> tens{};
  // The six days before today add up to 60, and 60 / 6 gives the 10 expected; the totals row also
  // counts today and shows 70.
  for (Day& d : tens) d = {10, 0, 0, 0, 0, 0};
  std::array<Day, 7> fields{};
  // Six different numbers, so that two columns swapped by mistake show up. The last column adds
  // the kinds: 1 + 3 + 5 = 9 calls and 2 + 4 + 6 = 12 messages.
  fields[6] = {1, 2, 3, 4, 5, 6};
  std::array<Day, 7> rising{};
  // Used with the file of 444 bytes. Today's 9 SysOp messages are cut off and read as 0, so the
  // total is 6 x 9 = 54, while the calls still add up to 1 + ... + 7 = 28.
  for (std::uint32_t d = 0; d < 7; ++d) rising[d] = {d + 1, 0, 0, 9, 0, 0};
  std::array<Day, 7> wide{};
  wide[6] = {12, 0, 0, 1234, 0, 0};
  std::array<Day, 7> huge{};
  // Seven times 700000001 is 4900000007, above the 4294967295 that 32 bits can hold. A
  // single-precision value near 700 million moves in steps of 64, so the final 1 would be lost in
  // one.
  for (Day& d : huge) d = {0, 0, 0, 0, 0, 700000001u};

  const Case cases[] = {
      {"504 zero bytes", stats_file(none), {},
       "Average (6d)      0 /   0      0 /   0      0 /   0      0 /   0",
       "Totals            0 /   0      0 /   0      0 /   0      0 /   0"},
      {"an empty file", "", {},
       "Average (6d)      0 /   0      0 /   0      0 /   0      0 /   0",
       "Totals            0 /   0      0 /   0      0 /   0      0 /   0"},
      {"today only", stats_file(today_only),
       {kZeroRow, kZeroRow, kZeroRow, kZeroRow, kZeroRow, kZeroRow,
        "        12 /   0      0 /   0      0 /   0     12 /   0"},
       // Today is not one of the six days averaged.
       "Average (6d)      0 /   0      0 /   0      0 /   0      0 /   0",
       "Totals           12 /   0      0 /   0      0 /   0     12 /   0"},
      {"ten calls every day: the average is ten", stats_file(tens),
       std::vector<std::string>(7, "        10 /   0      0 /   0      0 /   0     10 /   0"),
       "Average (6d)     10 /   0      0 /   0      0 /   0     10 /   0",
       "Totals           70 /   0      0 /   0      0 /   0     70 /   0"},
      {"one call a day: the six days before today", stats_file(ones),
       std::vector<std::string>(7, "         1 /   0      0 /   0      0 /   0      1 /   0"),
       "Average (6d)      1 /   0      0 /   0      0 /   0      1 /   0",
       "Totals            7 /   0      0 /   0      0 /   0      7 /   0"},
      {"every count in its column, unread bytes poisoned", stats_file(fields, '\xEE'),
       {kZeroRow, kZeroRow, kZeroRow, kZeroRow, kZeroRow, kZeroRow,
        "         1 /   2      3 /   4      5 /   6      9 /  12"},
       "Average (6d)      0 /   0      0 /   0      0 /   0      0 /   0",
       "Totals            1 /   2      3 /   4      5 /   6      9 /  12"},
      {"a file of 444 bytes: today's SysOp messages are not in it", stats_file(rising, '\0', 444),
       {"         1 /   0      0 /   9      0 /   0      1 /   9",
        "         2 /   0      0 /   9      0 /   0      2 /   9",
        "         3 /   0      0 /   9      0 /   0      3 /   9",
        "         4 /   0      0 /   9      0 /   0      4 /   9",
        "         5 /   0      0 /   9      0 /   0      5 /   9",
        "         6 /   0      0 /   9      0 /   0      6 /   9",
        "         7 /   0      0 /   0      0 /   0      7 /   0"},
       // (1 + ... + 6) / 6 = 3.5 rounds to even.
       "Average (6d)      4 /   0      0 /   9      0 /   0      4 /   9",
       "Totals           28 /   0      0 /  54      0 /   0     28 /  54"},
      {"four digits widen the column", stats_file(wide),
       {kZeroRow, kZeroRow, kZeroRow, kZeroRow, kZeroRow, kZeroRow,
        "        12 /   0      0 / 1234      0 /   0     12 / 1234"},
       "Average (6d)      0 /   0      0 /   0      0 /   0      0 /   0",
       "Totals           12 /   0      0 / 1234      0 /   0     12 / 1234"},
      {"sums past 32 bits and past single precision", stats_file(huge),
       std::vector<std::string>(7, "         0 /   0      0 /   0      0 / 700000001      0 / 700000001"),
       "Average (6d)      0 /   0      0 /   0      0 / 700000001      0 / 700000001",
       "Totals            0 /   0      0 /   0      0 / 4900000007      0 / 4900000007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsageFixture f;
    testutil::write_file(f.sys.bbbs.stat_path, c.file);
    f.term.push_key(' ');
    show_usage_stats(f.sys);
    // The key is used up, which shows that the page did wait for it.
    EXPECT_EQ(f.term.pending_keys(), 0u);
    const console::Screen& s = f.term.last_presented;  // what the key wait showed
    EXPECT_EQ(s.row_trimmed(0), "");
    EXPECT_EQ(s.row_trimmed(1), kShortExit);
    EXPECT_EQ(s.row_trimmed(2), "");
    EXPECT_EQ(s.row_trimmed(3), "                  Users        SysOp         Net         Total");
    EXPECT_EQ(s.row_trimmed(4), "              (calls/msgs) (calls/msgs) (calls/msgs) (calls/msgs)");
    EXPECT_EQ(s.row_trimmed(5), "");
    // A day's row is the date, one blank and the figures, and the seven days stand on rows 6 to
    // 12.
    for (int d = 0; d < 7; ++d)
      EXPECT_EQ(s.row_trimmed(6 + d),
                kDates[d] + std::string(" ") + (c.days.empty() ? kZeroRow : c.days[static_cast<std::size_t>(d)]))
          << "day " << d;
    EXPECT_EQ(s.row_trimmed(13), "");
    EXPECT_EQ(s.row_trimmed(14), c.average);
    EXPECT_EQ(s.row_trimmed(15), c.totals);
    EXPECT_EQ(s.row_trimmed(16), "");
    EXPECT_EQ(s.row_trimmed(17), kShortExit);
    // After the key the screen is cleared.
    EXPECT_EQ(f.con.screen.row_trimmed(6), "");
  }
}

TEST(UsageStats, Colours) {
  UsageFixture f;
  testutil::write_file(f.sys.bbbs.stat_path, stats_file({}));
  f.term.push_key(' ');
  show_usage_stats(f.sys);
  const console::Screen& s = f.term.last_presented;
  struct Cell {
    int x, y;
    std::uint8_t attr;
  };
  const Cell cells[] = {
      {0, 1, 0x07},  {20, 3, 0x02}, {20, 4, 0x02},  // bar, headings
      {0, 6, 0x02},  {8, 6, 0x02},  {9, 6, 0x0A}, {63, 6, 0x0A},  // a day: date, figures
      {0, 14, 0x02}, {11, 14, 0x02}, {12, 14, 0x0A},  // "Average (6d)" is 12 wide
      {0, 15, 0x02}, {9, 15, 0x02}, {10, 15, 0x0A}, {0, 17, 0x07},
  };
  // The label colour runs on over the blank after the date in column 8, and figures begin in
  // column 9. In the other two rows they begin after the 12 columns of the average's label and
  // after 10 columns for the totals. Column 63 is the last digit of a day's row.
  for (const Cell& c : cells) EXPECT_EQ(s.at(c.x, c.y).attr, c.attr) << c.x << "," << c.y;
}

TEST(UsageStats, DatesFromTheClock) {
  // The first row is six calendar days before today, across a month and a
  // year end.
  UsageFixture f;
  f.clock = 1704240000;  // 3.1.2024 00:00:00
  testutil::write_file(f.sys.bbbs.stat_path, stats_file({}));
  f.term.push_key(' ');
  show_usage_stats(f.sys);
  const char* dates[7] = {"28.12.23", "29.12.23", "30.12.23", "31.12.23", "01.01.24", "02.01.24", "03.01.24"};
  // Nine characters take in the blank after the date, so a date that is too long fails as well.
  for (int d = 0; d < 7; ++d) EXPECT_EQ(f.term.last_presented.row_text(6 + d).substr(0, 9), dates[d] + std::string(" "));
}

// The days are calendar days of local time: in the nights after the changes
// of daylight-saving time none is missing, none comes twice.
TEST(UsageStats, DatesAcrossChangesOfDaylightSavingTime) {
  struct Case {
    const char* what;
    std::time_t now;
    std::array<const char*, 7> dates;
  };
  // Going back in steps of 86400 seconds fails here. From 30.3. 00:30 summer time one step lands
  // on 28.3. 23:30 winter time and skips the 29th; from 25.10. 23:30 it lands on 25.10. 00:30 and
  // shows that day twice.
  const Case cases[] = {
      {"30.3.2026 00:30, the night after the change to summer time", 1774823400,
       {"24.03.26", "25.03.26", "26.03.26", "27.03.26", "28.03.26", "29.03.26", "30.03.26"}},
      {"4.4.2026 00:30, six days after it", 1775255400,
       {"29.03.26", "30.03.26", "31.03.26", "01.04.26", "02.04.26", "03.04.26", "04.04.26"}},
      {"25.10.2026 23:30, the evening of the change to winter time", 1792967400,
       {"19.10.26", "20.10.26", "21.10.26", "22.10.26", "23.10.26", "24.10.26", "25.10.26"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsageFixture f;
    ::setenv("TZ", "Europe/Berlin", 1);
    // The time zone belongs to the whole process, so it is switched for this call alone and goes
    // back to UTC before the rows are checked.
    f.clock = c.now;
    testutil::write_file(f.sys.bbbs.stat_path, stats_file({}));
    f.term.push_key(' ');
    show_usage_stats(f.sys);
    ::setenv("TZ", "UTC", 1);
    for (int d = 0; d < 7; ++d)
      EXPECT_EQ(f.term.last_presented.row_text(6 + d).substr(0, 9), c.dates[static_cast<std::size_t>(d)] + std::string(" "))
          << "day " << d;
  }
}

TEST(UsageStats, UnreadableFileDrawsNothing) {
  UsageFixture f;  // no statistics file
  f.con.screen.put("MAIN SCREEN");
  f.term.push_key(' ');
  show_usage_stats(f.sys);
  EXPECT_EQ(f.con.screen.row_trimmed(0), "MAIN SCREEN");
  // The key is still queued, so the function returned without waiting. Together with the untouched
  // text and the count of 0 presents this shows that it left the screen alone.
  EXPECT_EQ(f.term.pending_keys(), 1u);
  EXPECT_EQ(f.term.presents, 0);
}

}  // namespace
}  // namespace tarn
