#include "screens/call_history.h"

#include <gtest/gtest.h>

#include <string>

#include "console/colors.h"
#include "screen_fixture.h"
#include "test_util.h"

namespace tarn {
namespace {

// A tarnlcu.dat record of the test's own making: only the login time (at
// byte 90) matters here; the rest is poison the tally must not read.
std::string call_at(std::uint32_t login) {
  std::string rec(125, '\xEE');
  testutil::store32(rec, 90, login);
  return rec;
}

// Calls at known hours (the fixture's clock is Sunday 24.12.2023 18:05:09,
// UTC): three on Monday 18.12 at 10:05, one on Tuesday 19.12 at 21:30, one
// today at 00:10, one on Wednesday 15.11 (before the last 30 days), and a
// piece of a record at the end.
std::string known_calls() {
  std::string db;
  db += call_at(1700035200);
  for (int i = 0; i < 3; ++i) db += call_at(1702893900 + 60 * i);
  db += call_at(1703021400);
  db += call_at(1703376600);
  return db + call_at(1703441000).substr(0, 100);
}

CallHistory tally(const std::string& db, std::time_t now) {
  return tally_calls(reinterpret_cast<const unsigned char*>(db.data()), db.size(), now);
}

TEST(CallHistory, TallyOfKnownCalls) {
  SystemFixture f({.console = false, .hold_lock = false});  // its clock and TZ=UTC
  const CallHistory h = tally(known_calls(), f.clock);
  EXPECT_EQ(h.total, 6u);
  EXPECT_EQ(h.week[0][10], 3u);  // Monday 10:00
  EXPECT_EQ(h.week[1][21], 1u);  // Tuesday 21:00
  EXPECT_EQ(h.week[6][0], 1u);   // Sunday 00:00
  EXPECT_EQ(h.week[2][8], 1u);   // Wednesday 08:00
  std::uint64_t cells = 0;
  for (const auto& day : h.week)
    for (std::uint32_t c : day) cells += c;
  EXPECT_EQ(cells, 6u);
  // The last 30 days, today last: Monday six days back, Tuesday five.
  std::array<std::uint32_t, kHistoryDays> days{};
  days[23] = 3;
  days[24] = 1;
  days[29] = 1;
  EXPECT_EQ(h.days, days);
}

struct CellCase {
  int x, y;
  unsigned char glyph;
  Element colour;
};

TEST(CallHistory, ChartCellsAt80x25) {
  SystemFixture f({.console = false, .hold_lock = false});
  const CallHistory h = tally(known_calls(), f.clock);
  console::Screen s(80, 25);
  draw_call_history(s, h, 0);
  const CellCase cells[] = {
      {35, 2, 0xDB, Element::Speed},       // Monday 10:00, the busiest: full blocks
      {36, 2, 0xDB, Element::Speed},
      {37, 2, ' ', Element::Speed},        // the gap to the next hour
      {68, 3, 0xB1, Element::Speed},       // Tuesday 21:00, 1 of 3: the second shade
      {5, 8, 0xB1, Element::Speed},        // Sunday 00:00
      {29, 4, 0xB1, Element::Speed},       // Wednesday 08:00
      {38, 2, 0xFA, Element::TableHeader},  // Monday 11:00: no call
      {0, 2, 'M', Element::NodeNumber},
      // The bars: Monday 18.12 (day 23) full height, Tuesday a third.
      {51, 13, 0xDB, Element::Activity},
      {51, 21, 0xDB, Element::Activity},
      {53, 18, ' ', Element::Activity},
      {53, 19, 0xDB, Element::Activity},
      {53, 21, 0xDB, Element::Activity},
      {63, 21, 0xDB, Element::Activity},  // today
      {5, 21, ' ', Element::Activity},    // 25.11: none
  };
  for (const CellCase& c : cells) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(s.at(c.x, c.y).ch, c.glyph);
    if (c.glyph != ' ') {
      EXPECT_EQ(s.at(c.x, c.y).attr, element_color(0, c.colour));
    }
  }
  EXPECT_EQ(s.row_trimmed(1).substr(0, 9), "     00  ");
  EXPECT_EQ(s.row_trimmed(10), "Busiest hour: Mon 10:00-11:00 with 3 calls.   Total: 6 calls.");
  EXPECT_EQ(s.row_trimmed(12).substr(0, 54), "Calls per day, the last 30 days (today on the right): ");
  EXPECT_EQ(s.row_trimmed(22), "     25.11               05.12               15.12             24.12");
  EXPECT_EQ(s.row_trimmed(23), "");
  EXPECT_EQ(s.row_trimmed(24), "");
}

// A larger terminal gives wider hours and two rows per weekday.
TEST(CallHistory, UsesTheRoomOfALargerScreen) {
  SystemFixture f({.console = false, .hold_lock = false});
  console::Screen s(160, 60);
  draw_call_history(s, tally(known_calls(), f.clock), 3);
  for (int x = 65; x < 70; ++x) {
    EXPECT_EQ(s.at(x, 2).ch, 0xDB) << x;
    EXPECT_EQ(s.at(x, 3).ch, 0xDB) << x;
  }
  EXPECT_EQ(s.at(70, 2).ch, ' ');
  EXPECT_EQ(s.row_trimmed(4).substr(0, 3), "Tue");
}

TEST(CallHistory, OneCallOrNoneIsSaidSo) {
  SystemFixture f({.console = false, .hold_lock = false});
  const struct {
    std::string db;
    const char* says;
  } cases[] = {{"", "No call is recorded in tarnlcu.dat yet: there is nothing to draw."},
               {call_at(1703376600).substr(0, 124), "No call is recorded in tarnlcu.dat yet: there is nothing to draw."},
               {call_at(1703376600), "Only one call is recorded in tarnlcu.dat: too few to draw."}};
  for (const auto& c : cases) {
    console::Screen s(80, 25);
    draw_call_history(s, tally(c.db, f.clock), 0);
    EXPECT_EQ(s.row_trimmed(2), c.says);
    for (int y = 3; y < 25; ++y) EXPECT_EQ(s.row_trimmed(y), "") << y;
  }
}

// The screen reads tarnlcu.dat beside tarn.cfg and waits for a key under
// its chart.
TEST(CallHistory, ScreenReadsTheDatabase) {
  ScreenFixture f;
  f.sys.config.config_dir = f.tmp.dir();
  testutil::write_file(f.tmp.file("tarnlcu.dat"), known_calls());
  f.term.push_keys("x");
  show_call_history(f.sys);
  ASSERT_EQ(f.term.waits.size(), 1u);
  const std::vector<std::string> rows = rows_of(f.term.waits[0]);
  EXPECT_EQ(rows[10], "Busiest hour: Mon 10:00-11:00 with 3 calls.   Total: 6 calls.");
  EXPECT_NE(rows[24].find("press any key to exit"), std::string::npos) << rows[24];
}

}  // namespace
}  // namespace tarn
