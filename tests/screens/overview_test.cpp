#include "screens/overview.h"

#include <gtest/gtest.h>

#include <string>

#include "core_fixture.h"
#include "furniture/title_bar.h"

namespace tarn {
namespace {

std::string row(const CoreFixture& f, int y) { return f.con.screen.row_text(y).substr(0, 80); }

TEST(Overview, TitleBarAndHeader) {
  CoreFixture f;
  f.sys.config.color_scheme = 2;
  console::Screen& s = f.con.screen;
  s.move(0, 0);
  draw_title_bar(f.sys);
  EXPECT_EQ(row(f, 0), " The Tarn/2 v0.24b  |  a BBBS/2 monitoring util  |" + std::string(30, ' '));
  EXPECT_EQ(s.at(0, 0).attr, 0x1E);
  EXPECT_EQ(s.at(79, 0).attr, 0x1E);
  EXPECT_EQ(s.x(), 0);
  EXPECT_EQ(s.y(), 1);
  draw_table_header(f.sys);
  EXPECT_EQ(f.con.screen.row_trimmed(2),
            "Node Name                            Nick        Speed  Status          Running");
  EXPECT_EQ(s.at(0, 2).attr, 0x03);
  EXPECT_EQ(s.y(), 3);
}

// Nodes: 1 remote with the M mark (active), 2 local and idle, 3 down with an
// activity code past the table.
void three_nodes(CoreFixture& f) {
  f.sys.bbbs.node_count = 3;
  NodeState& a = f.sys.nodes[1];
  a.activity = 1;
  a.speed = 28800;
  a.speed_mark = 1;
  a.user_name = "JOHN DOE";
  a.nick = "john";
  a.run_state = RunState::Running;
  NodeState& b = f.sys.nodes[2];
  b.speed = 0;
  b.run_state = RunState::NotRunning;
  NodeState& c = f.sys.nodes[3];
  c.activity = 12;
  c.speed = 123456;
  c.run_state = RunState::Down;
  c.user_name = "X";
}

TEST(Overview, NodeRowsTextAndColours) {
  CoreFixture f;
  three_nodes(f);
  f.ms.active_node = 1;
  console::Screen& s = f.con.screen;
  s.move(0, 3);
  draw_node_rows(f.sys, f.ms);
  EXPECT_EQ(row(f, 4),
            " 1   JOHN DOE                        john        28800M Active             R    ");
  EXPECT_EQ(row(f, 5),
            " 2                                               Local  Nobody                  ");
  // Activity 12 leaves the column out; six digits widen the row.
  EXPECT_EQ(row(f, 6),
            " 3   X                                           123456  D                      ");
  // The active row is inverse in every column (scheme 0: 0x70).
  for (int x = 0; x < 77; ++x) ASSERT_EQ(s.at(x, 4).attr, 0x70) << x;
  const struct {
    int x;
    std::uint8_t attr;
  } other[] = {{1, 0x0E}, {5, 0x0F}, {40, 0x0F}, {49, 0x0B}, {56, 0x0B}, {75, 0x0B}};
  for (auto& o : other) EXPECT_EQ(s.at(o.x, 5).attr, o.attr) << o.x;
  EXPECT_EQ(s.at(50, 6).attr, 0x0C);  // speed colour
  EXPECT_EQ(s.attr(), 0x07);
  EXPECT_EQ(f.ms.row_names[1], "JOHN DOE");
  EXPECT_EQ(f.sys.nodes[1].user_present, 1);
  EXPECT_EQ(f.sys.nodes[2].user_present, 0);
  EXPECT_EQ(f.sys.nodes[3].user_present, 1);
  EXPECT_EQ(f.ms.table_end_x, 59);
  EXPECT_EQ(f.ms.table_end_y, 6);
}

// Name and nick come from the node status file: a line feed or carriage
// return in them is a glyph and moves nothing.
TEST(Overview, NameAndNickAreGlyphs) {
  CoreFixture f;
  f.sys.bbbs.node_count = 2;
  f.sys.nodes[1].activity = 1;
  f.sys.nodes[1].user_name = "AB\nCD\rEF";
  f.sys.nodes[1].nick = "n\ni";
  f.con.screen.move(0, 3);
  draw_node_rows(f.sys, f.ms);
  EXPECT_EQ(row(f, 4),
            " 1   AB\nCD\rEF                        n\ni         Local  Active                  ");
  EXPECT_EQ(row(f, 5).substr(0, 4), " 2  ");
  EXPECT_EQ(f.ms.table_end_y, 5);
}

TEST(Overview, SchemeOneActiveRowBlackOnBlue) {
  CoreFixture f;
  three_nodes(f);
  f.sys.config.color_scheme = 1;
  f.ms.active_node = 2;
  f.con.screen.move(0, 3);
  draw_node_rows(f.sys, f.ms);
  for (int x = 0; x < 77; ++x) ASSERT_EQ(f.con.screen.at(x, 5).attr, 0x10) << x;
  EXPECT_EQ(f.con.screen.at(1, 4).attr, 0x0E);
}

TEST(Overview, OverflowLine) {
  struct Case {
    int nodes;
    bool overflow;
    int end_y;
  };
  const Case cases[] = {{14, false, 17}, {15, true, 18}, {0, false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodes);
    CoreFixture f;
    f.sys.bbbs.node_count = c.nodes;
    for (int n = 1; n <= c.nodes; ++n) f.sys.nodes[static_cast<std::size_t>(n)].activity = 1;
    f.ms.active_node = 3;
    f.con.screen.move(0, 3);
    draw_node_rows(f.sys, f.ms);
    EXPECT_EQ(f.ms.table_end_y, c.end_y);
    if (c.nodes >= 14) {
      EXPECT_EQ(f.con.screen.row_text(17).substr(0, 4), " 14 ");
    }
    if (c.overflow) {
      EXPECT_EQ(f.con.screen.row_trimmed(18), "  +  <...rest of the nodes aren't shown in this video mode!>");
      EXPECT_EQ(f.con.screen.at(2, 18).attr, 0x0E);
      EXPECT_EQ(f.con.screen.at(6, 18).attr, 0x03);
      EXPECT_EQ(f.sys.nodes[15].user_present, 1);
    } else {
      EXPECT_EQ(f.con.screen.row_trimmed(18), "");
    }
  }
}

// Bytes of the BBS's record that would move the cursor are drawn as glyphs:
// the rows stay where they belong.
TEST(Overview, ControlBytesInNamesAreGlyphs) {
  CoreFixture f;
  f.sys.bbbs.node_count = 2;
  f.sys.nodes[1].user_name = "JOHN\nDOE\r";
  f.sys.nodes[1].nick = "a\rb\n";
  f.con.screen.move(0, 3);
  draw_node_rows(f.sys, f.ms);
  EXPECT_EQ(row(f, 4).substr(0, 48), " 1   JOHN\nDOE\r                       a\rb\n       ");
  EXPECT_EQ(row(f, 5).substr(0, 4), " 2  ");
  EXPECT_EQ(f.ms.table_end_y, 5);
}

// 43 nodes, all but the first with rows wider than the screen (ten-digit
// speeds wrap them onto two rows), so that a row ends one past the overflow
// row: the overflow line still ends the table above the bottom, and nothing
// scrolls.
TEST(Overview, OverflowAfterRowsThatWrap) {
  CoreFixture f;
  f.sys.bbbs.node_count = 43;
  for (int n = 2; n <= 43; ++n) f.sys.nodes[static_cast<std::size_t>(n)].speed = 4000000000u;
  console::Screen& s = f.con.screen;
  s.move(0, 0);
  draw_title_bar(f.sys);
  draw_table_header(f.sys);
  draw_node_rows(f.sys, f.ms);
  EXPECT_EQ(s.row_text(0).substr(0, 12), " The Tarn/2 ");
  EXPECT_EQ(s.row_text(17).substr(0, 4), " 8  ");
  EXPECT_EQ(s.row_trimmed(19), "  +  <...rest of the nodes aren't shown in this video mode!>");
  EXPECT_EQ(f.ms.table_end_y, 19);
}

// Counts of four and five digits make the status line longer than the row:
// it is cut at the edge, and the screen above does not move.
TEST(Overview, StatusLineNeverScrolls) {
  struct Case {
    std::uint32_t calls;
    std::uint32_t netmsgs;
    std::string line;
  };
  const Case cases[] = {
      {1000, 9, "today/yesterday calls:1000/0   - msg:  0/0   - netmsg:   9/0     24.12. 18:05:09"},
      {1000, 10000, "today/yesterday calls:1000/0   - msg:  0/0   - netmsg:10000/0     24.12. 18:05:0"},
      {2000000000, 2000000000,
       "today/yesterday calls:2000000000/0   - msg:  0/0   - netmsg:2000000000/0     24."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CoreFixture f;
    std::string stats(504, '\0');
    testutil::store32(stats, 440, c.calls);
    testutil::store32(stats, 492, c.netmsgs);
    testutil::write_file(f.sys.bbbs.stat_path, stats);
    console::Screen& s = f.con.screen;
    s.move(0, 0);
    draw_title_bar(f.sys);
    s.move(3, 4);
    draw_status_line(f.sys, f.ms, true);
    EXPECT_EQ(s.row_text(0).substr(0, 12), " The Tarn/2 ");
    EXPECT_EQ(s.row_text(24), c.line);
    EXPECT_EQ(s.x(), 3);
    EXPECT_EQ(s.y(), 4);
  }
}

TEST(Overview, StatusLineFromStatistics) {
  CoreFixture f;
  std::string stats(504, '\0');
  const struct {
    std::size_t off;
    std::uint32_t v;
  } fields[] = {{440, 10}, {464, 2}, {368, 5}, {392, 2}, {444, 25}, {468, 5},
                {372, 4},  {396, 1}, {492, 4}, {420, 2}, {488, 99}, {416, 98}};
  for (auto& fl : fields) testutil::store32(stats, fl.off, fl.v);
  testutil::write_file(f.sys.bbbs.stat_path, stats);
  console::Screen& s = f.con.screen;
  s.move(7, 9);
  draw_status_line(f.sys, f.ms, true);
  const std::string expected =
      "today/yesterday calls: 12/7   - msg: 30/5   - netmsg:   4/2     24.12. 18:05:09 ";
  EXPECT_EQ(f.con.screen.row_text(24).substr(0, 80), expected);
  EXPECT_EQ(s.at(0, 24).attr, 0x6E);
  EXPECT_EQ(s.at(79, 24).attr, 0x6E);
  EXPECT_EQ(s.x(), 7);
  EXPECT_EQ(s.y(), 9);
  EXPECT_EQ(s.attr(), 0x07);

  // Without a re-read, or with the file gone, the last counts stay.
  std::filesystem::remove(f.sys.bbbs.stat_path);
  f.clock += 61;
  draw_status_line(f.sys, f.ms, true);
  EXPECT_EQ(f.con.screen.row_text(24).substr(0, 80),
            "today/yesterday calls: 12/7   - msg: 30/5   - netmsg:   4/2     24.12. 18:06:10 ");
}

TEST(Overview, StatusLineZeroBeforeFirstRead) {
  CoreFixture f;
  f.sys.config.color_scheme = 2;
  draw_status_line(f.sys, f.ms, true);
  EXPECT_EQ(f.con.screen.row_trimmed(24),
            "today/yesterday calls:  0/0   - msg:  0/0   - netmsg:   0/0     24.12. 18:05:09");
  EXPECT_EQ(f.con.screen.at(0, 24).attr, 0x1F);
}

}  // namespace
}  // namespace tarn
