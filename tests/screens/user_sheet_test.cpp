#include "screens/user_sheet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core_fixture.h"
#include "platform/file.h"
#include "screen_fixture.h"
#include "user_file.h"

namespace tarn {
namespace {

using testutil::packed_day;
using testutil::UserFields;

constexpr std::uint8_t kPoison = 0x4F;  // what the screen held before the sheet

struct SheetFixture : CoreFixture {
  explicit SheetFixture(int height = 25) : CoreFixture(80, height) {
    sys.bbbs.user_path = tmp.file("bbbsuser.dat");
    sys.sleep = [this](int ms) { sleeps.push_back(ms); };
  }
  void users(const std::vector<UserFields>& u) const { testutil::write_file(sys.bbbs.user_path, testutil::user_file(u)); }
  // A file of `count` records, the given ones at their indices and the rest
  // a hole of zero bytes.
  void sparse_users(std::int64_t count, const std::vector<std::pair<std::int64_t, UserFields>>& at) const {
    std::ofstream out(sys.bbbs.user_path, std::ios::binary | std::ios::trunc);
    for (const auto& [index, u] : at) {
      out.seekp(index * 273);
      const std::string rec = testutil::user_record(u);
      out.write(rec.data(), static_cast<std::streamsize>(rec.size()));
    }
    out.close();
    std::filesystem::resize_file(sys.bbbs.user_path, static_cast<std::uintmax_t>(count * 273));
  }
  // A screen full of poison cells and the cursor at the start of row y.
  void poison_screen(int y) {
    console::Screen& s = con.screen;
    s.set_attr(kPoison);
    s.clear();
    s.set_attr(0x07);
    s.move(0, y);
  }
  // The record number shown on the sheet's first line at row y.
  std::string number_at(int y) const { return con.screen.row_text(y).substr(64, 12); }
  std::string name_at(int y) const { return con.screen.row_text(y).substr(13, 25); }
  std::vector<int> sleeps;
};

std::vector<UserFields> named(const std::vector<std::string>& names) {
  std::vector<UserFields> u;
  for (const std::string& n : names) {
    UserFields f;
    f.name = n;
    f.city = "CITY OF " + n;
    u.push_back(f);
  }
  return u;
}

// The fixture record: a name past 25 characters with Ä, an address with a
// line feed and an escape sequence, the extremes of the number columns.
UserFields fixture_user() {
  UserFields u;
  u.name = "JOHANNA M\x8EKI-J\x8ERVINEN WITH A VERY LONG NAME";
  u.address = "RIVI\nKAKSI\x1b[2J";
  u.city = "HELSINKI";
  u.phone = "09-555 1234";
  u.birth = "01.02.1970";
  u.status = 2;
  u.time_limit = 0xFFFF;
  u.time_left = 45;
  u.time_bank = 12;
  u.times_on = 1234;
  u.msgs_left = 4294967295u;
  u.msgs_grabbed = 7;
  u.uploads = 3;
  u.downloads = 8;
  u.kbytes_up = 1560;
  u.kbytes_down = 99999;
  u.bytes_down_today = 123456;
  u.last_on = packed_day(1996, 3, 7);
  return u;
}

struct Span {
  int from, to;  // columns [from, to)
  std::uint8_t attr;
};
// Labels in 3, values in 0x0B; the cells after the line are cleared to
// blanks in 7, so that nothing of what was there stays beside the sheet.
const std::vector<Span> kFirstLine = {{0, 12, 0x03}, {12, 38, 0x0B}, {38, 53, 0x03}, {53, 76, 0x0B}, {76, 80, 0x07}};
const std::vector<Span> kLine = {{0, 12, 0x03}, {12, 38, 0x0B}, {38, 53, 0x03}, {53, 64, 0x0B}, {64, 80, 0x07}};

void expect_row(const console::Screen& s, int y, const std::string& text, const std::vector<Span>& spans) {
  SCOPED_TRACE(testing::Message() << "row " << y);
  std::string want = text;
  want.resize(80, ' ');
  EXPECT_EQ(s.row_text(y), want);
  for (int x = 0; x < 80; ++x) {
    std::uint8_t attr = kPoison;
    for (const Span& sp : spans)
      if (x >= sp.from && x < sp.to) attr = sp.attr;
    ASSERT_EQ(s.at(x, y).attr, attr) << "column " << x;
  }
}

TEST(UserSheet, FilledSheetCellByCell) {
  SheetFixture f;
  std::vector<UserFields> u = named({"SYSOP", "A", "B"});
  u.push_back(fixture_user());
  u.push_back(named({"E"})[0]);
  f.users(u);
  f.poison_screen(2);
  show_user_record(f.sys, 3);
  const console::Screen& s = f.con.screen;
  expect_row(s, 2, " Name......: JOHANNA M\x8EKI-J\x8ERVINEN WIT Msgs left....: 4294967295     [#0003]", kFirstLine);
  // The address's line feed and escape are glyphs in their cells.
  expect_row(s, 3, " Address...: RIVI\nKAKSI\x1b[2J            Msgs grabbed.: 7         ", kLine);
  expect_row(s, 4, " City......: HELSINKI                  Uploaded.....: 3         ", kLine);
  expect_row(s, 5, " Phone.....: 09-555 1234               Downloaded...: 8         ", kLine);
  expect_row(s, 6, " Birth.....: 01.02.1970                KBytes Up....: 1560      ", kLine);
  expect_row(s, 7, " Timelimit.: -1                        KBytes Down..: 99999     ", kLine);
  expect_row(s, 8, " Timeleft..: 45                        BDown today..: 123456    ", kLine);
  expect_row(s, 9, " Times on..: 1234                      Timebank.....: 12        ", kLine);
  expect_row(s, 10, " Last on...: 07.03.96                  Status.......: Killed    ", kLine);
  // In place: the rows around it are untouched and the last line ends
  // without a line feed.
  expect_row(s, 1, "", {});
  expect_row(s, 11, "", {});
  EXPECT_EQ(s.x(), 64);
  EXPECT_EQ(s.y(), 10);
  EXPECT_EQ(f.sys.screens->current_user, 3);
}

TEST(UserSheet, EmptySheetCellByCell) {
  SheetFixture f;
  f.users(named({"SYSOP"}));
  f.sys.screens->current_user = 5;
  f.poison_screen(3);
  show_user_sheet(f.sys, "");
  const console::Screen& s = f.con.screen;
  const std::string left = " -                        ";
  const std::string right = " -         ";
  expect_row(s, 3, " Name......:" + left + " Msgs left....:" + right + "     [#0000]", kFirstLine);
  const char* labels[][2] = {
      {" Address...:", " Msgs grabbed.:"}, {" City......:", " Uploaded.....:"},
      {" Phone.....:", " Downloaded...:"}, {" Birth.....:", " Bytes Up.....:"},
      {" Timelimit.:", " Bytes Down...:"}, {" Timeleft..:", " BDown today..:"},
      {" Times on..:", " Timebank.....:"}, {" Last on...:", " Limit........:"},
  };
  for (int i = 0; i < 8; ++i) expect_row(s, 4 + i, labels[i][0] + left + labels[i][1] + right, kLine);
  // Unlike a filled sheet, the empty one ends with a line feed.
  EXPECT_EQ(s.x(), 0);
  EXPECT_EQ(s.y(), 12);
  expect_row(s, 12, "", {});
  EXPECT_EQ(f.sys.screens->current_user, 0);
}

TEST(UserSheet, LastLineVariants) {
  struct Case {
    std::uint8_t status;
    std::uint32_t last_on;
    std::string line;
    int end;  // column after the last cell written
  };
  const Case cases[] = {
      {0, packed_day(2005, 11, 30), " Last on...: 30.11.05                  Status.......: Active    ", 64},
      {1, packed_day(1980, 1, 1), " Last on...: 01.01.80                  Status.......: Get lost! ", 64},
      {7, packed_day(1999, 12, 31), " Last on...: 31.12.99                  Status.......:", 53},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    SheetFixture f;
    UserFields u = fixture_user();
    u.status = c.status;
    u.last_on = c.last_on;
    f.users({u});
    f.poison_screen(0);
    show_user_record(f.sys, 0);
    std::vector<Span> spans = {{0, 12, 0x03}, {12, 38, 0x0B}, {38, 53, 0x03}};
    if (c.end > 53) spans.push_back({53, c.end, 0x0B});
    spans.push_back({c.end, 80, 0x07});
    expect_row(f.con.screen, 8, c.line, spans);
    EXPECT_EQ(f.con.screen.x(), c.end);
  }
}

TEST(UserSheet, Placement) {
  // 25 rows: from row 14 ten rows are free below the cursor, from row 15
  // nine.
  struct Case {
    int row;
    bool own_screen;
  };
  for (const Case c : {Case{14, false}, Case{15, true}, Case{16, true}}) {
    SCOPED_TRACE(c.row);
    SheetFixture f;
    f.users({named({"SYSOP"})[0], fixture_user()});
    f.poison_screen(c.row);
    f.term.push_key(0);  // an extended key: both codes are read
    f.term.push_key(59);
    show_user_record(f.sys, 1);
    const console::Screen& s = f.con.screen;
    if (!c.own_screen) {
      EXPECT_EQ(f.term.pending_keys(), 2u);  // no key wait
      EXPECT_EQ(f.number_at(c.row), "     [#0001]");
      EXPECT_EQ(s.row_text(c.row - 1), std::string(80, ' '));
      EXPECT_EQ(s.at(0, c.row - 1).attr, kPoison);
      EXPECT_EQ(s.y(), c.row + 8);
      continue;
    }
    EXPECT_EQ(f.term.pending_keys(), 0u);
    // What the key wait showed: the title bar on the second row, the
    // sheet between two exit bars.
    const console::Screen& shown = f.term.last_presented;
    EXPECT_EQ(shown.row_trimmed(0), "");
    EXPECT_EQ(shown.row_trimmed(1), " The Tarn/2 v0.24b  |  a BBBS/2 monitoring util  |");
    EXPECT_EQ(shown.at(79, 1).attr, 0x6E);
    EXPECT_EQ(shown.row_trimmed(2), "");
    EXPECT_EQ(shown.row_trimmed(3), kShortExit);
    EXPECT_EQ(shown.at(0, 3).attr, 0x07);
    EXPECT_EQ(shown.row_trimmed(4), "");
    EXPECT_EQ(shown.row_text(5).substr(0, 12), " Name......:");
    EXPECT_EQ(shown.row_text(5).substr(64, 12), "     [#0001]");
    EXPECT_EQ(shown.row_text(13).substr(0, 12), " Last on...:");
    EXPECT_EQ(shown.row_trimmed(14), kShortExit);
    EXPECT_EQ(shown.at(0, 14).attr, 0x07);
    EXPECT_EQ(shown.row_trimmed(15), "");
    // After the key the screen is cleared.
    for (int y = 0; y < 25; ++y) ASSERT_EQ(s.row_trimmed(y), "") << y;
    EXPECT_EQ(f.sys.screens->current_user, 1);
  }
}

std::string shown_number(int index) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "     [#%04d]", index);
  return buf;
}

TEST(UserSheet, FindingAUser) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    char key;           // 'p': by name, '#': by number
    std::string typed;  // the answer typed into the prompt
    int shown;          // record shown; -1: the empty sheet
    int current_after;  // current_user afterwards (it starts at 7)
    std::size_t cut = 0;  // bytes cut off the end of the file
  };
  const std::string b29(29, 'B');
  const std::string b30(30, 'B');
  const Case cases[] = {
      {"the search side folds and is upper-cased", {"SYSOP", "M\x8EKI", "MAKI"}, 'p', "m\x84ki", 1, 1},
      {"the stored name folds: MAKI before M\x8EKI", {"SYSOP", "MAKI", "M\x8EKI"}, 'p', "m\x84ki", 1, 1},
      {"an \x8E typed folds too", {"SYSOP", "JOKU", "MAKI"}, 'p', "M\x8EKI", 2, 2},
      {"the stored name is not upper-cased", {"SYSOP", "M\x84ki"}, 'p', "m\x84ki", -1, 0},
      {"lower case stored: not found in lower case", {"SYSOP", "Maija"}, 'p', "maija", -1, 0},
      {"lower case stored: not found in capitals", {"SYSOP", "Maija"}, 'p', "MAIJA", -1, 0},
      {"capitals stored: found in any case", {"SYSOP", "MAIJA"}, 'p', "Maija", 1, 1},
      {"any part of a name, the first record that has it", {"SYSOP", "JOHANNA", "ANTTI"}, 'p', "an", 1, 1},
      {"a search longer than the name does not match", {"SYSOP", "JOHN"}, 'p', "john smith", -1, 0},
      {"only the first 30 characters fold", {"SYSOP", b30 + "\x8E" "C"}, 'p', "ac", -1, 0},
      {"the 30th character folds", {"SYSOP", b29 + "\x8E" "C"}, 'p', "ac", 1, 1},
      {"an empty answer", {"SYSOP", "A"}, 'p', "", -1, 0},
      {"a trailing piece is not a record", {"SYSOP", "TARGET"}, 'p', "target", -1, 0, 173},
      {"by name: the first that contains it", {"SYSOP", "X", "ANNA MARIA", "Y", "Z", "ANNA"}, 'p', "anna", 2, 2},
      {"by number: that record", {"SYSOP", "X", "ANNA MARIA", "Y", "Z", "ANNA"}, '#', "5", 5, 5},
      {"leading blanks and a sign", {"SYSOP", "A", "B"}, '#', " +2", 2, 2},
      {"digits up to the first other character", {"SYSOP", "A", "B", "C"}, '#', "3x", 3, 3},
      {"no digits: record 0", {"SYSOP", "A"}, '#', "", 0, 0},
      {"past the last record: the empty sheet's current_user", {"SYSOP", "A"}, '#', "2", -1, 0},
      {"below 0: the empty sheet's current_user", {"SYSOP", "A"}, '#', "-1", -1, 0},
      {"a trailing piece has no number", {"SYSOP", "TARGET"}, '#', "1", -1, 0, 173},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SheetFixture f;
    std::string file = testutil::user_file(named(c.names));
    file.resize(file.size() - c.cut);
    testutil::write_file(f.sys.bbbs.user_path, file);
    f.sys.screens->current_user = 7;
    f.poison_screen(2);
    f.term.push_keys(c.typed.c_str());
    f.term.push_key(13);
    if (c.key == 'p') {
      prompt_user_name(f.sys);
    } else {
      prompt_user_number(f.sys);
    }
    EXPECT_EQ(f.term.pending_keys(), 0u);
    EXPECT_EQ(f.con.windows.count(), 0);
    if (c.shown < 0) {
      EXPECT_EQ(f.con.screen.row_text(2).substr(0, 14), " Name......: -");
      EXPECT_EQ(f.number_at(2), "     [#0000]");
    } else {
      std::string name = c.names[static_cast<std::size_t>(c.shown)].substr(0, 25);
      name.resize(25, ' ');
      EXPECT_EQ(f.name_at(2), name);
      EXPECT_EQ(f.number_at(2), shown_number(c.shown));
      // The rest of the sheet is the same record's.
      std::string city = ("CITY OF " + c.names[static_cast<std::size_t>(c.shown)]).substr(0, 25);
      city.resize(25, ' ');
      EXPECT_EQ(f.con.screen.row_text(4).substr(13, 25), city);
    }
    EXPECT_EQ(f.sys.screens->current_user, c.current_after);
  }
}

// The search reads the user file without the screen lock, a small file in
// blocks and a large one through its mapping alike: the other threads and
// the monitor go on while it reads. The file is held busy at first, so the
// search waits in a retry's pause, where the lock is asked.
TEST(UserSheet, TheSearchReadsTheUserFileWithoutTheScreenLock) {
  for (int others : {3, 400}) {
    SCOPED_TRACE(testing::Message() << others << " records before the one found");
    SheetFixture f;
    std::vector<std::string> names;
    for (int i = 0; i < others; ++i) names.push_back("USER " + std::to_string(i));
    names.push_back("TARGET");
    f.users(named(names));
    platform::File holder;
    ASSERT_TRUE(holder.open(f.sys.bbbs.user_path, platform::Access::Read, platform::Share::DenyReadWrite,
                            platform::Mode::Binary));
    bool held_while_reading = true;
    f.sys.sleep = [&](int) {
      held_while_reading = f.sys.screen_lock.held_by_me();
      holder.close();
    };
    f.term.push_key(' ');
    show_user_sheet(f.sys, "target");
    EXPECT_FALSE(held_while_reading);
    EXPECT_TRUE(f.sys.screen_lock.held_by_me());
    EXPECT_EQ(f.sys.screens->current_user, others);
  }
}

TEST(UserSheet, BrowsingWrapsAtBothEnds) {
  struct Case {
    int records;
    int start;
    int step;
    int shown;  // -1: the empty sheet
    int current_after;
  };
  const Case cases[] = {
      {3, 2, +1, 0, 0},  {3, 0, -1, 2, 2},  {3, 0, +1, 1, 1}, {3, 1, -1, 0, 0},
      {3, 9, +1, 0, 0},  // a current_user past the end (the file shrank) starts again at 0
      {0, 0, +1, -1, 0}, {0, 0, -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.records << " records, " << c.start << " " << c.step);
    SheetFixture f;
    const std::vector<std::string> all = {"SYSOP", "ALPHA", "BETA"};
    f.users(named(std::vector<std::string>(all.begin(), all.begin() + c.records)));
    f.sys.screens->current_user = c.start;
    f.poison_screen(0);
    browse_user(f.sys, c.step);
    EXPECT_EQ(f.number_at(0), shown_number(c.shown < 0 ? 0 : c.shown));
    EXPECT_EQ(f.name_at(0).substr(0, 1), c.shown < 0 ? "-" : all[static_cast<std::size_t>(c.shown)].substr(0, 1));
    EXPECT_EQ(f.sys.screens->current_user, c.current_after);
  }
}

TEST(UserSheet, ClearThenNextShowsRecordOne) {
  SheetFixture f;
  f.users(named({"SYSOP", "ALPHA", "BETA"}));
  f.sys.screens->current_user = 2;
  f.poison_screen(0);
  show_user_sheet(f.sys, "");
  EXPECT_EQ(f.sys.screens->current_user, 0);
  f.poison_screen(0);
  browse_user(f.sys, +1);
  EXPECT_EQ(f.number_at(0), "     [#0001]");
  EXPECT_EQ(f.name_at(0), "ALPHA                    ");
}

// A sheet in place over the one shown before: every line is cleared to its
// end, so nothing of the earlier record stays beside the new one.
TEST(UserSheet, InPlaceOverAnotherLeavesNothingOfIt) {
  UserFields killed = named({"KILLED USER"})[0];
  killed.status = 2;
  UserFields odd = named({"ODD STATUS"})[0];
  odd.status = 7;
  struct Case {
    const char* what;
    std::int64_t first;  // records shown one after the other; -1: the empty sheet
    std::int64_t second;
    int row;             // row of the sheet to look at
    std::string text;    // that row as the second sheet leaves it
  };
  const Case cases[] = {
      {"a status left out after Killed", 3, 4, 8,
       " Last on...: 00.00.80                  Status.......:"},
      {"a four-digit number after a five-digit one", 10000, 4, 0,
       " Name......: ODD STATUS                Msgs left....: 0              [#0004]"},
      {"the empty sheet after a five-digit number", 10000, -1, 0,
       " Name......: -                         Msgs left....: -              [#0000]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SheetFixture f;
    UserFields last = named({"LAST"})[0];
    last.status = 2;
    f.sparse_users(10001, {{0, named({"SYSOP"})[0]}, {3, killed}, {4, odd}, {10000, last}});
    f.poison_screen(0);
    for (const std::int64_t index : {c.first, c.second}) {
      f.con.screen.move(0, 0);
      if (index < 0) {
        show_user_sheet(f.sys, "");
      } else {
        show_user_record(f.sys, index);
      }
    }
    EXPECT_EQ(f.con.screen.row_trimmed(c.row), c.text);
    // Past the line's last cell: blanks in 7, no cell of the earlier one.
    for (int x = static_cast<int>(c.text.size()); x < 80; ++x)
      ASSERT_EQ(f.con.screen.at(x, c.row).attr, 0x07) << "column " << x;
  }
}

// The number prompt takes five digits, so that # reaches every record of a
// file of up to 99,999 users.
TEST(UserSheet, FiveDigitRecordNumbers) {
  struct Case {
    std::string typed;
    std::int64_t shown;
    std::string number;
  };
  const Case cases[] = {
      {"99998", 99998, "     [#99998]"},
      {"10000", 10000, "     [#10000]"},
      {"12345", 12345, "     [#12345]"},
      {"00042", 42, "     [#0042]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SheetFixture f;
    std::vector<std::pair<std::int64_t, UserFields>> records = {{0, named({"SYSOP"})[0]}};
    for (const std::int64_t i : {std::int64_t{42}, std::int64_t{10000}, std::int64_t{12345}, std::int64_t{99998}})
      records.push_back({i, named({"USER " + std::to_string(i)})[0]});
    f.sparse_users(99999, records);
    f.poison_screen(2);
    f.term.push_keys(c.typed.c_str());
    f.term.push_key(13);
    prompt_user_number(f.sys);
    EXPECT_EQ(f.term.pending_keys(), 0u);
    EXPECT_EQ(f.con.screen.row_text(2).substr(64, c.number.size()), c.number);
    std::string name = "USER " + std::to_string(c.shown);
    name.resize(25, ' ');
    EXPECT_EQ(f.name_at(2), name);
    EXPECT_EQ(f.sys.screens->current_user, c.shown);
  }
}

// A number without a record shows the empty sheet and, as the empty sheet
// does, makes + start again at record 1 and - at the last record.
TEST(UserSheet, BrowsingAfterANumberWithoutARecord) {
  struct Case {
    const char* typed;
    int step;
    int shown;
  };
  const Case cases[] = {{"99", +1, 1}, {"-3", +1, 1}, {"5", +1, 1}, {"99", -1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.typed << " " << c.step);
    SheetFixture f;
    f.users(named({"SYSOP", "ALPHA", "BETA", "GAMMA", "DELTA"}));
    f.sys.screens->current_user = 3;
    f.poison_screen(0);
    f.term.push_keys(c.typed);
    f.term.push_key(13);
    prompt_user_number(f.sys);
    EXPECT_EQ(f.number_at(0), "     [#0000]");
    f.con.screen.move(0, 0);
    browse_user(f.sys, c.step);
    EXPECT_EQ(f.number_at(0), shown_number(c.shown));
  }
}

TEST(UserSheet, UnreadableUserFile) {
  // Each way to a record tries five times, 200 ms apart, then shows
  // nothing; clearing the sheet needs no file.
  struct Case {
    const char* what;
    void (*run)(System&);
    bool draws;
  };
  const Case cases[] = {
      {"by name", [](System& s) { show_user_sheet(s, "ANY"); }, false},
      {"by number", [](System& s) { show_user_record(s, 1); }, false},
      {"browsing", [](System& s) { browse_user(s, +1); }, false},
      {"clearing", [](System& s) { show_user_sheet(s, ""); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SheetFixture f;  // no user file
    f.sys.screens->current_user = 4;
    f.poison_screen(2);
    c.run(f.sys);
    if (c.draws) {
      EXPECT_EQ(f.number_at(2), "     [#0000]");
      EXPECT_TRUE(f.sleeps.empty());
      continue;
    }
    EXPECT_EQ(f.sleeps, std::vector<int>(5, 200));
    for (int y = 0; y < 25; ++y) ASSERT_EQ(f.con.screen.at(0, y).attr, kPoison) << y;
    EXPECT_EQ(f.sys.screens->current_user, 4);
  }
}

}  // namespace
}  // namespace tarn
