#include "lastcallers/bulletin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lastcallers/lc_fixture.h"

namespace tarn {
namespace {

using lctest::Call;
using lctest::Fixture;

const std::string kBanner =
    "\x1b[1;30m" + std::string(71, '*') + "\r\n" +
    "*\x1b[0;37m The Tarn/2 v0.24b for BBBS/2!                                       \x1b[1;30m*\r\n" +
    std::string(71, '*') + "\r\n" + "\x1b[0m";

const std::string kHeader =
    "\x1b[1;33m\r\n"
    "Node Name           City          Login Logout Mw  Mr  Md    Fu/kbu   Fd/kbd \r\n"
    "\r\n";

// The first escape is also the one that opens a name, which is why row_names has to tell the two
// apart.
const std::string kSlash = "\x1b[1;36m/\x1b[0;36m";

// Oldest first: a remote call over midnight, a local call, a remote call
// with wide numbers, a local call.
const Call kCalls[] = {
    {"A VERY LONG NAME OF A CALLER", "HELSINKI-VANTAA AIRPORT", 1700006280, 1700006820, 5, 0xFFFFFFFF,
     2, 120, 0, 3, 0, 3, 28800},
    {"SYSOP", "HOME", 1700000000, 1700000600, 0, 0, 0, 0, 0, 0, 0, 1, 0},
    {"MARY", "TOWN", 1700001000, 1700001900, 100, 2000, 12345, 99999, 5, 1234, 7, 12, 2400},
    {"LOCAL GUY", "HOME", 1700003600, 1700004000, 1, 2, 3, 4, 5, 6, 7, 2, 0},
};

// The name is cut to 15 characters, the city to 14 and a blank. 0xFFFFFFFF read messages print as
// -1, so the counter is shown signed. The times are in UTC: 1700006280 is 23:58 and 540 seconds
// later it is 00:07.
const std::string kRow1 = "\x1b[1;33m 3  \x1b[1;36mA VERY LONG NAM\x1b[1;35mHELSINKI-VANTA \x1b[1;32m23:58 00:07  "
                          "\x1b[1;31m5   -1  2   \x1b[0;36m 003" + kSlash + "0120 000" + kSlash + "0000\r\n";
const std::string kRow2 = "\x1b[1;33m 1  \x1b[1;36mSYSOP          \x1b[1;35mHOME           \x1b[1;32m22:13 22:23  "
                          "\x1b[1;31m0   0   0   \x1b[0;36m 000" + kSlash + "0000 000" + kSlash + "0000\r\n";
// Widths are minimums for the kilobytes: 99999 takes five digits where 120 is padded to 0120. 2000
// and 12345 fill their columns and so stand without a blank between them. The file count comes
// first in each pair, although kCalls lists the kilobytes first.
const std::string kRow3 = "\x1b[1;33m 12 \x1b[1;36mMARY           \x1b[1;35mTOWN           \x1b[1;32m22:30 22:45  "
                          "\x1b[1;31m100 200012345\x1b[0;36m 1234" + kSlash + "99999 007" + kSlash + "0005\r\n";
const std::string kRow4 = "\x1b[1;33m 2  \x1b[1;36mLOCAL GUY      \x1b[1;35mHOME           \x1b[1;32m23:13 23:20  "
                          "\x1b[1;31m1   2   3   \x1b[0;36m 006" + kSlash + "0004 007" + kSlash + "0005\r\n";

TEST(LcBulletin, RowsChosenNewestFirst) {
  struct Case {
    const char* what;
    // A positive value is the most rows to write, and calls left out do not use it up: with 1 and
    // no local calls, LOCAL GUY is passed over and MARY still gets her row. With 0 the outcome
    // hangs on whether the newest call is written.
    std::int32_t lcb_entries;
    std::int8_t lcb_local;
    std::string rows;
  };
  const Case cases[] = {
      {"remote calls only", 10, 0, kRow3 + kRow1},
      {"local calls too, two rows", 2, 1, kRow4 + kRow3},
      {"one row: a left-out call counts no row", 1, 0, kRow3},
      {"0 with the newest left out: no row", 0, 0, ""},
      {"0 with the newest written: every record", 0, 1, kRow4 + kRow3 + kRow2 + kRow1},
      {"below -1: every chosen record", -5, 0, kRow3 + kRow1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.sys.config.lcb_entries = c.lcb_entries;
    f.sys.config.lcb_local = c.lcb_local;
    std::string db;
    for (const Call& call : kCalls) db += lctest::call_record(call);
    f.write("tarnlcu.dat", db);
    f.write("tarnlcb.ans", std::string(5000, 'x'));  // an old, longer bulletin
    write_lc_bulletin(f.sys);
    // The whole file is compared, so a single 'x' left of the longer old bulletin would fail.
    EXPECT_EQ(f.read("tarnlcb.ans"), kBanner + kHeader + c.rows + "\x1b[0m");
  }
}

TEST(LcBulletin, ShortOrMissingDatabase) {
  Fixture f;
  // Too little for a row, but the file opens: the bulletin gets its closing reset and no retry is
  // waited for.
  f.write("tarnlcu.dat", std::string(100, 'x'));
  write_lc_bulletin(f.sys);
  EXPECT_EQ(f.read("tarnlcb.ans"), kBanner + kHeader + "\x1b[0m");

  EXPECT_TRUE(f.pauses.empty());

  std::remove(f.path("tarnlcu.dat").c_str());
  write_lc_bulletin(f.sys);
  // Without a database the opening is tried five times, then the bulletin ends after the header,
  // with no closing reset.
  EXPECT_EQ(f.read("tarnlcb.ans"), kBanner + kHeader);
  EXPECT_EQ(f.pauses, lctest::kFiveAttempts);
}

// The names in the rows of a bulletin, in order.
std::vector<std::string> row_names(const std::string& bulletin) {
  std::vector<std::string> names;
  const std::string before = "\x1b[1;36m";
  // Searching on from at + 1 finds the escape of the next name or slash; each row has one name and
  // two slashes.
  for (std::size_t at = bulletin.find(before); at != std::string::npos; at = bulletin.find(before, at + 1)) {
    std::string name = bulletin.substr(at + before.size(), 15);
    if (name[0] == '/') continue;  // the slash between files and kilobytes
    // Cuts the padding off, and with it all but the first word of a name, which is enough for
    // names such as C299.
    names.push_back(name.substr(0, name.find(' ')));
  }
  return names;
}

// Many records: the rows are found across several reads from the end.
TEST(LcBulletin, LongDatabaseNewestFirst) {
  struct Case {
    const char* what;
    std::int32_t lcb_entries;
    std::int8_t lcb_local;
    int remote_oldest;  // the oldest records that are remote calls; the rest are local
    std::vector<std::string> names;
  };
  std::vector<std::string> all;
  for (int i = 299; i >= 0; --i) all.push_back("C" + std::to_string(i));
  const Case cases[] = {
      {"every record", 0, 1, 300, all},
      {"the oldest three are the only remote calls", 10, 0, 3, {"C2", "C1", "C0"}},
      {"ten of three hundred", 10, 1, 300, std::vector<std::string>(all.begin(), all.begin() + 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.sys.config.lcb_entries = c.lcb_entries;
    f.sys.config.lcb_local = c.lcb_local;
    // The database holds its lc_entries records.
    f.sys.config.lc_entries = 300;
    std::string db;
    for (int i = 0; i < 300; ++i) {
      Call call{"C" + std::to_string(i), "TOWN"};
      call.speed = i < c.remote_oldest ? 9600 : 0;
      db += lctest::call_record(call);
    }
    f.write("tarnlcu.dat", db);
    write_lc_bulletin(f.sys);
    EXPECT_EQ(row_names(f.read("tarnlcb.ans")), c.names);
  }
}

// The records the database keeps beyond lc_entries until its next trim are
// not shown: the bulletin lists what a trim would keep, the newest
// lc_entries.
TEST(LcBulletin, ListsOnlyTheRecordsATrimKeeps) {
  struct Case {
    const char* what;
    std::int32_t lc_entries;
    int records;
    std::size_t rows;  // the newest ones
  };
  const Case cases[] = {
      {"within the margin", 100, 110, 100},
      {"at lc_entries", 100, 100, 100},
      {"below lc_entries", 100, 40, 40},
      {"no margin below 8 entries: every record", 7, 9, 9},
      {"never trimmed: every record", -1, 130, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.sys.config.lcb_entries = 0;  // every record
    f.sys.config.lc_entries = c.lc_entries;
    std::string db;
    for (int i = 0; i < c.records; ++i) db += lctest::call_record(Call{"C" + std::to_string(i), "TOWN"});
    f.write("tarnlcu.dat", db);
    write_lc_bulletin(f.sys);
    const std::vector<std::string> names = row_names(f.read("tarnlcb.ans"));
    ASSERT_EQ(names.size(), c.rows);
    EXPECT_EQ(names.front(), "C" + std::to_string(c.records - 1));
    EXPECT_EQ(names.back(), "C" + std::to_string(c.records - static_cast<int>(c.rows)));
  }
}

// Names and cities come from callers: their control bytes never reach the
// terminals of the BBS's callers. The bulletin's own escapes stay.
TEST(LcBulletin, ControlBytesOfCallersBecomeBlanks) {
  Fixture f;
  Call call{"EVIL\x1b[2J\x07X", "\x1b[5mTOWN\x7f\r\n", 1700000000, 1700000600};
  call.speed = 2400;
  f.write("tarnlcu.dat", lctest::call_record(call));
  write_lc_bulletin(f.sys);
  // Only the control byte itself turns into a blank, so the rest of a sequence stays as plain
  // text: ESC [2J BEL X becomes " [2J X". The DEL, CR and LF after TOWN cannot be told from the
  // padding.
  const std::string row = "\x1b[1;33m 1  \x1b[1;36mEVIL [2J X     \x1b[1;35m [5mTOWN       \x1b[1;32m22:13 22:23  ";
  const std::string bulletin = f.read("tarnlcb.ans");
  EXPECT_NE(bulletin.find(row), std::string::npos) << bulletin;
}

// The bulletin replaces a link planted at its name (or at its temporary
// name) instead of writing through it.
TEST(LcBulletin, NeverWrittenThroughALink) {
  for (const char* planted : {"tarnlcb.ans", "tarnlcb.ans.tmp"}) {
    for (bool dangling : {false, true}) {
      SCOPED_TRACE(testing::Message() << planted << (dangling ? " dangling" : " to a file"));
      Fixture f;
      if (!dangling) f.write("victim", "keep me");
      // With no victim file the link points to nothing, and a writer that followed it would create
      // the file; the check after the call looks for that.
      std::filesystem::create_symlink(f.path("victim"), f.path(planted));
      // An empty database is enough: it opens at once and gives a bulletin without rows.
      f.write("tarnlcu.dat", "");
      write_lc_bulletin(f.sys);
      EXPECT_EQ(std::filesystem::exists(f.path("victim")), !dangling);
      if (!dangling) {
        EXPECT_EQ(f.read("victim"), "keep me");
      }
      // The name must now be a file of its own, also when the link stood at the temporary name and
      // could have been renamed into place.
      EXPECT_FALSE(std::filesystem::is_symlink(f.path("tarnlcb.ans")));
      EXPECT_EQ(f.read("tarnlcb.ans"), kBanner + kHeader + "\x1b[0m");
      EXPECT_FALSE(std::filesystem::exists(f.path("tarnlcb.ans.tmp")));
    }
  }
}

// A full disk, played by a file size limit: the old bulletin stays whole
// until a new one has been written whole.
TEST(LcBulletin, AFullDiskKeepsTheOldBulletin) {
  Fixture f;
  std::string db;
  for (const Call& call : kCalls) db += lctest::call_record(call);
  f.write("tarnlcu.dat", db);
  const std::string old_bulletin = kBanner + kHeader + kRow2 + "\x1b[0m";
  f.write("tarnlcb.ans", old_bulletin);
  // The failed write is told (the child's status 1), naming the bulletin.
  const int status = testutil::with_file_size_limit(500, [&] {
    int told = 0;
    f.sys.event_sink = [&](const Event& e) {
      if (e.kind == EventKind::WriteFailed && e.text.rfind("the bulletin " + f.sys.config.lcb_file, 0) == 0) ++told;
    };
    write_lc_bulletin(f.sys);
    return told;
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(f.read("tarnlcb.ans"), old_bulletin);
  EXPECT_FALSE(std::filesystem::exists(f.path("tarnlcb.ans.tmp")));
  bool told = false;
  f.sys.event_sink = [&](const Event& e) { told = told || e.kind == EventKind::WriteFailed; };
  write_lc_bulletin(f.sys);
  EXPECT_FALSE(told) << "a bulletin written is no failure";
  EXPECT_EQ(f.read("tarnlcb.ans"), kBanner + kHeader + kRow4 + kRow3 + kRow2 + kRow1 + "\x1b[0m");
}

}  // namespace
}  // namespace tarn
