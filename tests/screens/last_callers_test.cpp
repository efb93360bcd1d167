/*
 * Checks the last callers list by writing a small call database, running the list on a scripted
 * terminal and comparing the screens captured at its key waits. database() builds the records
 * oldest first, the fixture writes them as tarnlcu.dat, and show() queues the answers before it
 * calls show_last_callers() under the screen lock. The list comes out newest first, so expected
 * rows run backwards through the file. Tests that change the file in the middle of a view do so
 * from at_wait, while the list stands at its prompt.
 */
#include "screens/last_callers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lastcallers/lc_fixture.h"
#include "platform/file.h"
#include "wait_terminal.h"
#include "texts.h"

namespace tarn {
namespace {

using lctest::Call;
using lctest::call_record;

using testtext::kMore;
const std::string kHeader = "Node Name           City          Login Logout Mw  Mr  Md    Fu/kbu   Fd/kbd";

// The number is padded to three digits, so names for 1 to 999 are ten characters long; the prefix
// and column lengths compared below count on that.
std::string caller(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "CALLER %03d", i);
  return name;
}

// Records 1 (oldest) to `count`, named by caller(i), on node_of(i).
template <typename NodeOf>
std::string database(int count, NodeOf node_of, std::uint32_t speed = 28800) {
  std::string db;
  for (int i = 1; i <= count; ++i) {
    Call c;
    c.name = caller(i);
    c.city = "TOWN";
    c.node = static_cast<std::int8_t>(node_of(i));
    c.speed = speed;
    db += call_record(c);
  }
  return db;
}

// Shows the list for n with the lock held, as the key dispatch does.
void show(WaitFixture& f, int n, const char* keys) {
  f.term.push_keys(keys);
  f.sys.screen_lock.lock();
  show_last_callers(f.sys, n);
  EXPECT_TRUE(f.sys.screen_lock.held_by_me());
  f.sys.screen_lock.unlock();
}

TEST(LastCallersScreen, RowPiecesAndAttributes) {
  WaitFixture f;
  // Call a tries the cuts and the sign: the name is cut to 15 characters, the city to 14 and a
  // blank, and 0xFFFFFFFF shows as -1. Its stamps lie nine minutes apart across midnight, 23:58
  // and 00:07 in UTC.
  Call a{"A VERY LONG NAME OF A CALLER", "HELSINKI-VANTAA AIRPORT", 1700006280, 1700006820, 5, 0xFFFFFFFF,
         2, 120, 0, 3, 0, 3, 28800};
  // The escape sequence in the name has to land in the cells as characters, not act on the screen.
  // 1234 and 99999 each take one column more than the same pieces of call a, so this row is 79
  // columns long instead of 77.
  Call b{"\x8E" "KE \x1B[2J", "TOWN", 1700001000, 1700001900, 100, 2000, 345, 99999, 5, 1234, 7, 12, 0};
  f.write("tarnlcu.dat", call_record(b) + call_record(a));
  show(f, kAllNodes, " ");
  ASSERT_EQ(f.term.waits.size(), 1u);
  const console::Screen& s = f.term.waits[0];

  EXPECT_EQ(s.row_trimmed(0), " The Tarn/2 v0.24b  |  a BBBS/2 monitoring util  |");
  EXPECT_EQ(s.row_trimmed(2), kHeader);
  EXPECT_EQ(s.at(0, 2).attr, 0x0E);

  struct Row {
    int y;
    std::vector<std::pair<std::string, std::uint8_t>> pieces;
  };
  const Row rows[] = {
      {4,
       {{" 3  ", 0x0E}, {"A VERY LONG NAM", 0x0B}, {"HELSINKI-VANTA ", 0x0D}, {"23:58 ", 0x0A},
        {"00:07  ", 0x0A}, {"5   ", 0x0C}, {"-1  ", 0x0C}, {"2   ", 0x0C}, {" 003", 0x03}, {"/", 0x0B},
        {"0120", 0x03}, {" 000", 0x03}, {"/", 0x0B}, {"0000", 0x03}}},
      {5,
       {{" 12 ", 0x0E}, {"\x8E" "KE \x1B[2J       ", 0x0B}, {"TOWN           ", 0x0D}, {"22:30 ", 0x0A},
        {"22:45  ", 0x0A}, {"100 ", 0x0C}, {"2000", 0x0C}, {"345 ", 0x0C}, {" 1234", 0x03}, {"/", 0x0B},
        {"99999", 0x03}, {" 007", 0x03}, {"/", 0x0B}, {"0005", 0x03}}},
  };
  for (const Row& r : rows) {
    // x runs on through the pieces, so one of the wrong width also shifts the columns after it.
    int x = 0;
    for (const auto& [text, attr] : r.pieces) {
      for (char ch : text) {
        SCOPED_TRACE(testing::Message() << "row " << r.y << " column " << x);
        EXPECT_EQ(s.at(x, r.y).ch, static_cast<unsigned char>(ch));
        EXPECT_EQ(s.at(x, r.y).attr, attr);
        ++x;
      }
    }
    EXPECT_EQ(s.row_trimmed(r.y).size(), static_cast<std::size_t>(x));
  }
  EXPECT_EQ(s.row_trimmed(6), "");
  EXPECT_EQ(s.row_trimmed(7), kExitBar);
  EXPECT_EQ(s.at(0, 7).attr, 0x07);
  EXPECT_EQ(f.con.screen.row_trimmed(7), "");  // cleared after the key
}

TEST(LastCallersScreen, WhichCallsAreListed) {
  const std::set<int> node2_of_40 = {3, 9, 15, 22, 30, 35, 39};
  struct Case {
    const char* what;
    std::string db;
    bool missing;
    int n;
    const char* prompt_keys;
    std::int32_t lc_per_node;
    std::vector<std::string> names;  // expected, top row first
  };
  // With a limit of 5, node 2's calls 39, 35, 30, 22 and 15 are listed, and 9 and 3 are left out.
  // With 0 the newest record decides: record 10 on node 1 gives an empty list, record 10 on node 2
  // gives 10, 5 and 2. The 124 bytes are one short of a record; that file still gets the header
  // and the exit bar, unlike a missing one.
  const Case cases[] = {
      {"5 per node: the node's 5 newest of 7 among 40",
       database(40, [&](int i) { return node2_of_40.count(i) ? 2 : 1 + i % 2 * 2; }), false, 2, "", 5,
       {caller(39), caller(35), caller(30), caller(22), caller(15)}},
      {"0 per node, newest call of another node: none",
       database(10, [](int i) { return i == 2 || i == 5 ? 2 : 1; }), false, 2, "", 0, {}},
      {"0 per node, newest call the node's: every call of the node",
       database(10, [](int i) { return i == 2 || i == 5 || i == 10 ? 2 : 1; }), false, 2, "", 0,
       {caller(10), caller(5), caller(2)}},
      {"every node", database(4, [](int i) { return i; }), false, kAllNodes, "", 5,
       {caller(4), caller(3), caller(2), caller(1)}},
      {"node 0: none", database(4, [](int i) { return i; }), false, 0, "", 5, {}},
      {"node -1 (a number typed at N): none", database(4, [](int i) { return i; }), false, -1, "", 5, {}},
      {"a node without calls", database(4, [](int) { return 1; }), false, 3, "", 5, {}},
      {"local calls listed", database(3, [](int) { return 1; }, 0), false, kAllNodes, "", 5,
       {caller(3), caller(2), caller(1)}},
      {"a database shorter than one record", std::string(124, 'x'), false, kAllNodes, "", 5, {}},
      {"a database missing", "", true, kAllNodes, "", 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitFixture f;
    f.sys.config.lc_per_node = c.lc_per_node;
    if (!c.missing) f.write("tarnlcu.dat", c.db);
    // Without text on the screen beforehand, the missing-file case could not tell a cleared screen
    // from an untouched one.
    f.con.screen.put("main screen");
    show(f, c.n, c.prompt_keys);
    const std::size_t prompt_waits = std::string(c.prompt_keys).size();
    if (c.missing) {
      // Cleared, and back to the main screen without a key.
      EXPECT_EQ(f.term.waits.size(), prompt_waits);
      EXPECT_EQ(f.con.screen.row_trimmed(0), "");
      EXPECT_EQ(f.sleeps.load(), 5);
      continue;
    }
    ASSERT_EQ(f.term.waits.size(), prompt_waits + 1);
    const console::Screen& s = f.term.waits.back();
    EXPECT_EQ(s.row_trimmed(2), kHeader);
    // The blank row and the bar are checked right after the last expected name, so a surplus call
    // fails too; with no names they stand on rows 4 and 5.
    int y = 4;
    for (const std::string& name : c.names) EXPECT_EQ(s.row_text(y++).substr(4, 15), name + "     ");
    EXPECT_EQ(s.row_trimmed(y), "");
    EXPECT_EQ(s.row_trimmed(y + 1), kExitBar);
  }
}

TEST(LastCallersScreen, HundredCallsPaged) {
  // Rows given by their number in the list (1 the newest) at a screen row.
  using Checks = std::vector<std::pair<int, std::string>>;
  // The argument is the record number, so row(100) is the newest call and row(1) the oldest.
  auto row = [](int call) { return " 1  " + caller(call); };
  struct Case {
    const char* keys;
    std::vector<Checks> waits;
  };
  // Below the header the first page holds 20 calls, on rows 4 to 23; later pages start at row 0
  // and hold 24. Going on to the end therefore stops after calls 81, 57, 33 and 9, with 8 left for
  // the last page. After c the last 23 calls stay above a blank row and the bar. After n the bar
  // still waits for a key, on a cleared screen.
  const Case cases[] = {
      {"yn ",
       {{{4, row(100)}, {23, row(81)}, {24, kMore}},
        {{0, row(80)}, {23, row(57)}, {24, kMore}},
        {{0, ""}, {1, kExitBar}, {2, ""}}}},
      {"c ", {{{4, row(100)}, {23, row(81)}, {24, kMore}}, {{0, row(23)}, {22, row(1)}, {23, ""}, {24, kExitBar}}}},
      {"y\ryy ",
       {{{24, kMore}},
        {{0, row(80)}, {24, kMore}},
        {{0, row(56)}, {24, kMore}},
        {{0, row(32)}, {23, row(9)}, {24, kMore}},
        {{0, row(8)}, {7, row(1)}, {8, ""}, {9, kExitBar}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    WaitFixture f;
    f.write("tarnlcu.dat", database(100, [](int) { return 1; }));
    show(f, kAllNodes, c.keys);
    ASSERT_EQ(f.term.waits.size(), c.waits.size());
    for (std::size_t w = 0; w < c.waits.size(); ++w) {
      for (const auto& [y, text] : c.waits[w]) {
        SCOPED_TRACE(testing::Message() << "wait " << w + 1 << " row " << y);
        const std::string shown = f.term.waits[w].row_trimmed(y);
        EXPECT_EQ(text.empty() ? shown : shown.substr(0, text.size()), text);
      }
    }
    EXPECT_EQ(f.term.pending_keys(), 0u);
  }
}

// The records tarnlcu.dat keeps beyond lc_entries until its next trim are
// not listed: the list ends with the oldest of the newest lc_entries calls,
// as the list of a database without the margin's records does.
TEST(LastCallersScreen, ListsOnlyTheCallsATrimKeeps) {
  auto row = [](int call) { return " 1  " + caller(call); };
  WaitFixture f;
  // With 110 records and a limit of 100, records 1 to 10 are surplus and the list runs from 110
  // down to 11.
  f.sys.config.lc_entries = 100;
  f.write("tarnlcu.dat", database(110, [](int) { return 1; }));
  show(f, kAllNodes, "c ");
  ASSERT_EQ(f.term.waits.size(), 2u);
  const std::vector<std::pair<int, std::string>> last_page = {{0, row(33)}, {22, row(11)}, {23, ""}, {24, kExitBar}};
  for (const auto& [y, text] : last_page) {
    SCOPED_TRACE(testing::Message() << "row " << y);
    const std::string shown = f.term.waits[1].row_trimmed(y);
    EXPECT_EQ(text.empty() ? shown : shown.substr(0, text.size()), text);
  }
}

TEST(LastCallersScreen, ACallEndingDuringThePagerIsKept) {
  WaitFixture f;
  f.write("tarnlcu.dat", database(100, [](int) { return 1; }));
  // A failed ASSERT_TRUE in the lambda leaves only the lambda, so this flag tells the test body
  // whether the open and the write both succeeded.
  bool appended = false;
  f.term.at_wait = [&](std::size_t n) {
    if (n != 1) return;
    // The monitor's append: deny-read-write, here one attempt only.
    platform::File db;
    ASSERT_TRUE(db.open(lc_path(f.sys.config), platform::Access::Append, platform::Share::DenyReadWrite,
                        platform::Mode::Binary));
    Call late;
    late.name = "LATE CALLER";
    const std::string rec = call_record(late);
    appended = db.write(rec.data(), rec.size());
  };
  show(f, kAllNodes, "n ");
  EXPECT_TRUE(appended);
  const auto names = lctest::record_names(testutil::read_file(lc_path(f.sys.config)));
  ASSERT_EQ(names.size(), 101u);
  EXPECT_EQ(names.back(), "LATE CALLER");
}

// The file is let go during the pager and read again for the next page:
// whatever the monitor did to it meanwhile, the list goes on after the last
// row shown, with no row twice and none left out.
TEST(LastCallersScreen, TheNextPageGoesOnWhereTheLastEnded) {
  struct Case {
    const char* what;
    int dropped;   // oldest records trimmed away
    int appended;  // newer calls added
  };
  // A trim with an append keeps the file at 100 records, so its size gives no sign of the change.
  // Yet record 80 moves from index 79 to 78, and 21 records are now newer than it instead of 20:
  // resuming by a count from either end would show 81 again.
  const Case cases[] = {
      {"nothing changed", 0, 0},
      {"a call appended", 0, 1},
      {"a trim and an append", 1, 1},
      {"three trims", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitFixture f;
    const std::string db = database(100, [](int) { return 1; });
    f.write("tarnlcu.dat", db);
    f.term.at_wait = [&](std::size_t n) {
      if (n != 1) return;
      // A record is 125 bytes, and cutting whole records off the front drops the oldest calls.
      std::string now = db.substr(static_cast<std::size_t>(c.dropped) * 125);
      for (int i = 0; i < c.appended; ++i) {
        Call late;
        late.name = "LATE " + std::to_string(i);
        now += call_record(late);
      }
      // As the trim puts its copy in place: a new file renamed over the old.
      testutil::write_file(lc_path(f.sys.config) + ".new", now);
      ASSERT_EQ(std::rename((lc_path(f.sys.config) + ".new").c_str(), lc_path(f.sys.config).c_str()), 0);
    };
    show(f, kAllNodes, "yn ");
    ASSERT_EQ(f.term.waits.size(), 3u);
    // Fourteen characters cover the node column and the name, 4 + 10.
    EXPECT_EQ(f.term.waits[0].row_trimmed(23).substr(0, 14), " 1  " + caller(81));
    EXPECT_EQ(f.term.waits[1].row_trimmed(0).substr(0, 14), " 1  " + caller(80));
    EXPECT_EQ(f.term.waits[1].row_trimmed(23).substr(0, 14), " 1  " + caller(57));
  }
}

}  // namespace
}  // namespace tarn
