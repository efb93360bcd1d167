#include "lastcallers/last_callers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "lastcallers/lc_fixture.h"

namespace tarn {
namespace {

using lctest::Call;
using lctest::Fixture;
using lctest::User;

// A user record whose name field starts with `name` byte for byte, then a
// NUL unless the name fills the field's 46 bytes; the bytes after the NUL
// stay as user_record poisons them.
std::string raw_name_record(const std::string& name) {
  std::string rec = lctest::user_record(User{"", "ADDR", "CITY"});
  rec.replace(0, name.size(), name);
  if (name.size() < 46) rec[name.size()] = '\0';
  return rec;
}

// The rules, in a small user file (read) and behind 4,000 records that match
// no key (a file of over a megabyte, looked through its kept mapping).
TEST(FindCaller, MatchingRules) {
  const std::string full_field(46, 'F');
  struct Case {
    const char* what;
    std::vector<std::string> stored;  // name fields as stored (NUL ended unless 46 long)
    std::string node_name;
    std::string expected;  // the found record's name; "-" for none
  };
  const Case cases[] = {
      {"a stored name found inside the key is taken first", {"SYSOP", "JOHN", "JOHN SMITH"}, "John Smith", "JOHN"},
      {"a stored name longer than the key never matches", {"JOHN SMITH"}, "JOHN", "-"},
      {"a name one longer than the rest of the key after its place", {"SMITHS"}, "John Smith", "-"},
      {"the name's first letter at a second place of the key", {"SMITH"}, "Sam Smith", "SMITH"},
      {"the key is upper-cased, the stored name is not", {"mary jones"}, "mary jones", "-"},
      {"ä and ö of the key fold to a and o", {"AKE OST"}, "\x84ke \x94st", "AKE OST"},
      {"Ä and Ö of the stored name fold to A and O", {"\x8E" "KE \x99ST"}, "ake ost", "\x8E" "KE \x99ST"},
      {"other accented letters are compared as they are", {"J\x9ARGEN"}, "J\x81rgen", "-"},
      {"an empty stored name occurs in every key", {"SYSOP", "", "NOBODY"}, "NOBODY", ""},
      {"bytes after a name's NUL mean nothing", {std::string("ANN\0ZZZZZZZZZZZZ", 16)}, "Ann Lee", "ANN"},
      {"a name filling the field has no NUL", {full_field}, full_field + " X", full_field},
      {"a name filling the field is longer than a shorter key", {full_field}, full_field.substr(1), "-"},
      {"a key of 64 characters or more", {"JOHN"}, std::string(60, 'A') + " JOHN", "JOHN"},
      {"a key of 64 characters or more, folded", {"\x8E" "KE"}, std::string(64, 'B') + "ake", "\x8E" "KE"},
      {"a name of one word inside the key", {"ABCDEFGH"}, "xabcdefghx", "ABCDEFGH"},
      {"a name of two words inside the key", {"ABCDEFGHIJKLMNOP"}, "x abcdefghijklmnop", "ABCDEFGHIJKLMNOP"},
      {"a name's first word in the key, its second not", {"ABCDEFGHIJ"}, "ABCDEFGHIK", "-"},
      {"a name's first word in the key, its end not", {"ABCDEFGH"}, "ABCDEFG ABCDEFGI", "-"},
      {"a name of two words, folded", {"\x8E" "BCDEFG\x99" "IJ"}, "\x84" "bcdefg\x94" "ij", "\x8E" "BCDEFG\x99" "IJ"},
  };
  // Alone, and among other callers looked up in the same reading.
  for (int callers : {1, 4}) for (bool mapped : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (mapped ? " (mapped)" : " (read)") + (callers > 1 ? " among others" : ""));
      Fixture f;
      std::string file;
      if (mapped) {
        for (int i = 0; i < 4000; ++i) file += lctest::user_record(User{"~FILLER", "ADDR", "ELSEWHERE"});
      }
      for (const std::string& name : c.stored) file += raw_name_record(name);
      f.write("bbbsuser.dat", file);
      bool no_user_file = true;
      f.sys.screen_lock.unlock();  // the lookup runs without it
      std::optional<UserRecord> found;
      if (callers == 1) {
        found = find_caller(f.sys, c.node_name, &no_user_file);
      } else {
        std::vector<std::optional<UserRecord>> all;
        no_user_file = !find_callers(f.sys, {"QUENTIN", c.node_name, "XAVER QUAX", "QQQQQQQQQ QQQQQQQQQ"}, all);
        ASSERT_EQ(all.size(), 4u);
        found = all[1];
      }
      EXPECT_FALSE(no_user_file);
      if (c.expected == "-") {
        EXPECT_FALSE(found.has_value());
      } else {
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->name, c.expected);
        EXPECT_EQ(found->city, "CITY");
      }
    }
  }
}

// A user file of many records: the first match counts wherever it lies, and
// a piece of a record at the end is no record.
TEST(FindCaller, FindsTheFirstMatchAnywhereInALargeFile) {
  // 200 users are read in blocks of 96 records, 4,000 (over a megabyte)
  // looked through mapped.
  for (int users : {200, 4000}) {
    SCOPED_TRACE(users);
    std::string file;
    for (int i = 0; i < users; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "U%04d", i);
      file += lctest::user_record(User{name, "ADDR", "CITY " + std::to_string(i)});
    }
    // Twice in the file: the first one is taken.
    file += lctest::user_record(User{"U0097", "ADDR", "SECOND"});
    // A trailing piece whose name would match.
    file += lctest::user_record(User{"TAIL", "ADDR", "PIECE"}).substr(0, 100);
    struct Case {
      std::string key;
      std::string city;  // "-": not found
    };
    const Case cases[] = {{"U0000", "CITY 0"},   {"U0095", "CITY 95"},   {"U0096", "CITY 96"},
                          {"U0097", "CITY 97"},  {"u0199", "CITY 199"}, {"TAIL", "-"},
                          {"U25", "-"}};
    Fixture f;
    f.write("bbbsuser.dat", file);
    f.sys.screen_lock.unlock();
    const auto expect_city = [](const std::optional<UserRecord>& found, const Case& c) {
      if (c.city == "-") {
        EXPECT_FALSE(found.has_value()) << c.key;
      } else {
        ASSERT_TRUE(found.has_value()) << c.key;
        EXPECT_EQ(found->city, c.city) << c.key;
      }
    };
    for (const Case& c : cases) expect_city(find_caller(f.sys, c.key), c);
    // All of them in one reading, each found where it lies.
    std::vector<std::string> keys;
    for (const Case& c : cases) keys.push_back(c.key);
    std::vector<std::optional<UserRecord>> all;
    ASSERT_TRUE(find_callers(f.sys, keys, all));
    ASSERT_EQ(all.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) expect_city(all[i], cases[i]);
  }
}

// The user file is read without the screen lock: another thread takes the
// lock while a lookup of the scan is under way.
TEST(RecordLogin, ReadsTheUserFileWithoutTheScreenLock) {
  Fixture f;
  f.write("bbbsuser.dat", lctest::user_file({{"SYSOP"}, {"JOHN SMITH", "ADDR", "CITY"}}));
  bool held_during_lookup = true;
  // Pauses of the open's retries run inside the lookup: a held user file
  // makes the lookup wait in them, and the test asks the lock then.
  platform::File holder;
  ASSERT_TRUE(holder.open(f.path("bbbsuser.dat"), platform::Access::Read, platform::Share::DenyReadWrite,
                          platform::Mode::Binary));
  f.sys.sleep = [&](int) {
    held_during_lookup = f.sys.screen_lock.held_by_me();
    holder.close();
  };
  record_login(f.sys, 1, "John Smith");
  EXPECT_FALSE(held_during_lookup);
  EXPECT_TRUE(f.sys.screen_lock.held_by_me());
  EXPECT_EQ(f.sys.nodes[1].login_name, "JOHN SMITH");
  EXPECT_EQ(f.sys.lastcallers->snapshots[1].city, "CITY");
}

TEST(RecordLogout, AppendsTheDifferencesOfTheCall) {
  Fixture f;
  // A stored name that is part of the caller's name is the caller's record.
  User at_login{"JOHN", std::string(29, 'A'), std::string(29, 'C')};
  at_login.msgs_left = 0x1FFFF;  // only the low 16 bits count
  at_login.msgs_read = 100;
  at_login.msgs_grabbed = 50;
  at_login.uploads = 0x2FFFE;
  at_login.downloads = 7;
  at_login.kbytes_up = 1000;
  at_login.kbytes_down = 2000;
  f.write("bbbsuser.dat", lctest::user_file({{"SYSOP"}, at_login}));
  f.clock = 1700000000;
  record_login(f.sys, 3, "John Smith");
  EXPECT_EQ(f.sys.nodes[3].login_name, "JOHN");
  EXPECT_EQ(f.sys.lastcallers->snapshots[3].address, std::string(28, 'A'));
  EXPECT_EQ(f.sys.lastcallers->snapshots[3].city, std::string(28, 'C'));
  EXPECT_EQ(f.sys.lastcallers->snapshots[3].login_time, 1700000000u);
  EXPECT_EQ(f.sys.lastcallers->snapshots[3].msgs_left, 0xFFFF);

  User at_logout = at_login;
  at_logout.address = "NEW ADDRESS";  // the record keeps the address of the login
  at_logout.msgs_left = 0x20001;
  at_logout.msgs_read = 112;
  at_logout.msgs_grabbed = 49;  // went down: a large unsigned difference
  at_logout.uploads = 0x30001;
  at_logout.downloads = 9;
  at_logout.kbytes_up = 1500;
  at_logout.kbytes_down = 2300;
  f.write("bbbsuser.dat", lctest::user_file({{"SYSOP"}, at_logout}));
  f.clock = 1700000900;
  record_logout(f.sys, 28800, 3, "J\x94hn Smith");

  std::string db = f.read("tarnlcu.dat");
  ASSERT_EQ(db.size(), 125u);
  EXPECT_EQ(lctest::load_text(db, 0, 30), "JOHN SMITH");  // the given name, folded and upper-cased
  EXPECT_EQ(lctest::load_text(db, 30, 30), std::string(28, 'A'));
  EXPECT_EQ(lctest::load_text(db, 60, 30), std::string(28, 'C'));
  EXPECT_EQ(lctest::load32(db, 90), 1700000000u);
  EXPECT_EQ(lctest::load32(db, 94), 1700000900u);
  EXPECT_EQ(lctest::load16(db, 98), 2);
  EXPECT_EQ(lctest::load32(db, 100), 12u);
  EXPECT_EQ(lctest::load32(db, 104), 0xFFFFFFFFu);
  EXPECT_EQ(lctest::load32(db, 108), 500u);
  EXPECT_EQ(lctest::load32(db, 112), 300u);
  EXPECT_EQ(lctest::load16(db, 116), 3);
  EXPECT_EQ(lctest::load16(db, 118), 2);
  EXPECT_EQ(db[120], 3);
  EXPECT_EQ(lctest::load32(db, 121), 28800u);
  EXPECT_EQ(f.sys.nodes[3].login_name, "JOHN");
}

TEST(RecordLogout, CallerGoneFromTheUserFile) {
  Fixture f;
  f.write("bbbsuser.dat", lctest::user_file({{"JOHN SMITH", "ROAD", "TOWN", 5}}));
  record_login(f.sys, 2, "JOHN SMITH");
  f.write("bbbsuser.dat", lctest::user_file({{"SOMEONE ELSE"}}));
  record_logout(f.sys, 2400, 2, f.sys.nodes[2].login_name);
  EXPECT_FALSE(std::filesystem::exists(f.path("tarnlcu.dat")));
  EXPECT_EQ(f.sys.nodes[2].login_name, "");
  EXPECT_EQ(f.sys.lastcallers->snapshots[2].address, "");
  EXPECT_EQ(f.sys.lastcallers->snapshots[2].msgs_left, 0);
  EXPECT_EQ(f.sys.lastcallers->snapshots[2].login_time, static_cast<std::uint32_t>(f.clock));

  record_login(f.sys, 2, "NOBODY");
  EXPECT_EQ(f.sys.nodes[2].login_name, "");
  EXPECT_EQ(f.sys.lastcallers->snapshots[2].login_time, 0u);
}

TEST(RecordLogout, MissingUserFileIsReportedOnTheScreen) {
  Fixture f;
  console::HeadlessTerminal term;
  console::Console con(term);
  con.screen.move(0, 10);
  f.sys.console = &con;
  f.sys.nodes[1].login_name = "JOHN SMITH";
  f.sys.lastcallers->snapshots[1].city = "TOWN";
  record_logout(f.sys, 2400, 1, "JOHN SMITH");
  EXPECT_EQ(f.pauses, lctest::kFiveAttempts);
  // Written at the cursor: a line feed, the text, two line feeds.
  EXPECT_EQ(con.screen.row_trimmed(11), "ERROR: " + f.sys.bbbs.user_path + " not found!");
  EXPECT_EQ(f.sys.nodes[1].login_name, "JOHN SMITH");
  EXPECT_EQ(f.sys.lastcallers->snapshots[1].city, "TOWN");
  EXPECT_FALSE(std::filesystem::exists(f.path("tarnlcu.dat")));
}

// A reader that has the database open (as the last-callers screen does) shuts
// the append out: after five attempts the call is not recorded.
TEST(RecordLogout, ReaderHoldingTheDatabaseShutsTheAppendOut) {
  Fixture f;
  f.write("bbbsuser.dat", lctest::user_file({{"NEW"}}));
  f.write("tarnlcu.dat", lctest::call_record(Call{"OLD"}));
  platform::File reader;
  ASSERT_TRUE(reader.open(f.path("tarnlcu.dat"), platform::Access::Read, platform::Share::DenyNone,
                          platform::Mode::Binary));
  record_logout(f.sys, 9600, 1, "NEW");
  EXPECT_EQ(f.pauses, lctest::kFiveAttempts);
  reader.close();
  EXPECT_EQ(lctest::record_names(f.read("tarnlcu.dat")), std::vector<std::string>{"OLD"});
}

// A database of the given names, and what a logout of "NEW" leaves.
TEST(RecordLogout, TrimsToLcEntries) {
  struct Case {
    const char* what;
    std::int32_t lc_entries;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::string piece = "";  // a piece of a record after the last whole one
  };
  // Databases larger than one block of the copy (500 records, read in
  // blocks of 256), and large ones (5,000, copied from the mapping).
  const auto numbered = [](int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("N" + std::to_string(i));
    return names;
  };
  const auto with_gap = [](std::vector<std::string> names, int at) {
    names[static_cast<std::size_t>(at)] = "";
    return names;
  };
  // From 8 entries on the database runs to lc_entries and an eighth more
  // before a trim keeps the newest lc_entries - 1 and the new record.
  const auto newest_of = [](const std::vector<std::string>& names, std::size_t from, std::size_t end) {
    std::vector<std::string> kept(names.begin() + static_cast<std::ptrdiff_t>(from),
                                  names.begin() + static_cast<std::ptrdiff_t>(end));
    kept.push_back("NEW");
    return kept;
  };
  const auto appended = [](std::vector<std::string> names) {
    names.push_back("NEW");
    return names;
  };
  const std::vector<std::string> some = numbered(500), many = numbered(5000);
  const std::vector<std::string> some_full = numbered(450 + 56), many_full = numbered(4500 + 562),
                                 most_full = numbered(5000 + 625);
  const Case cases[] = {
      {"full: the oldest goes", 3, {"A", "B", "C"}, {"B", "C", "NEW"}},
      {"a piece of a record is cut off first", 5, {"A", "B"}, {"A", "B", "NEW"}, std::string(38, 'x')},
      {"a piece of a record, then the trim", 3, {"A", "B", "C"}, {"B", "C", "NEW"}, std::string(124, 'x')},
      {"over the limit: cut to the limit", 3, {"A", "B", "C", "D", "E"}, {"B", "C", "NEW"}},
      {"below the limit: appended", 5, {"A", "B"}, {"A", "B", "NEW"}},
      {"0: only the newest", 0, {"A", "B"}, {"NEW"}},
      {"0 on an empty file", 0, {}, {"NEW"}},
      {"-1: never trimmed", -1, {"A", "B", "C", "D"}, {"A", "B", "C", "D", "NEW"}},
      {"an empty name ends the copy", 3, {"A", "", "C"}, {"NEW"}},
      {"within the margin: appended", 450, some, appended(some)},
      {"at the margin's end: a copy over several blocks", 450, some_full, newest_of(some_full, 57, 506)},
      {"an empty name in a later block ends the copy", 450, with_gap(some_full, 300), newest_of(some_full, 57, 300)},
      {"a large copy", 4500, many_full, newest_of(many_full, 563, 5062)},
      {"an empty name ends a large copy", 4500, with_gap(many_full, 3000), newest_of(many_full, 563, 3000)},
      {"a large database past the margin (the limit lowered)", 450, many, newest_of(many, 5000 - 449, 5000)},
      {"a large database over the limit", 3, many, {"N1", "N2", "NEW"}},
      {"a large database that keeps only the newest", 0, many, {"NEW"}},
      {"a piece of a record is cut off a large database first", 5000, most_full, newest_of(most_full, 626, 5625),
       std::string(38, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.sys.config.lc_entries = c.lc_entries;
    f.write("bbbsuser.dat", lctest::user_file({{"NEW"}}));
    std::string db;
    for (const std::string& name : c.before) db += lctest::call_record(Call{name, "CITY"});
    db += c.piece;
    if (!db.empty()) f.write("tarnlcu.dat", db);
    record_logout(f.sys, 9600, 1, "NEW");
    EXPECT_EQ(lctest::record_names(f.read("tarnlcu.dat")), c.after);
    EXPECT_EQ(f.read("tarnlcu.dat").size(), 125 * c.after.size());
    EXPECT_FALSE(std::filesystem::exists(f.path("tarnlcu.tmp")));
  }
}

TEST(RecordLogout, TrimNeverWritesThroughALeftoverLink) {
  Fixture f;
  f.sys.config.lc_entries = 2;
  f.write("bbbsuser.dat", lctest::user_file({{"NEW"}}));
  f.write("tarnlcu.dat", lctest::call_record(Call{"A"}) + lctest::call_record(Call{"B"}));
  f.write("victim", "keep me");
  std::filesystem::create_symlink(f.path("victim"), f.path("tarnlcu.tmp"));
  record_logout(f.sys, 9600, 1, "NEW");
  EXPECT_EQ(f.read("victim"), "keep me");
  EXPECT_EQ(lctest::record_names(f.read("tarnlcu.dat")), (std::vector<std::string>{"B", "NEW"}));
  EXPECT_FALSE(std::filesystem::is_symlink(f.path("tarnlcu.dat")));
}

// A full disk, played by a file size limit: an append that fails part-way
// is cut back off, and a trimmed copy that cannot be written whole never
// replaces the database. Records always start at multiples of 125.
TEST(RecordLogout, AFullDiskLosesTheCallButNoRecord) {
  struct Case {
    const char* what;
    std::int32_t lc_entries;
    std::uint64_t limit;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"the append is cut short", 100, 375 + 50, {"A", "B", "C"}},
      {"not a byte of the append fits", 100, 375, {"A", "B", "C"}},
      {"the trimmed copy is cut short", 3, 200, {"A", "B", "C"}},
      {"the trimmed copy fits, the new call after it does not", 3, 300, {"A", "B", "C"}},
      {"the trimmed copy and the new call fit", 3, 375, {"B", "C", "NEW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.sys.config.lc_entries = c.lc_entries;
    f.write("bbbsuser.dat", lctest::user_file({{"NEW"}}));
    f.write("tarnlcu.dat", lctest::call_record(Call{"A"}) + lctest::call_record(Call{"B"}) +
                               lctest::call_record(Call{"C"}));
    // What the call's end tells the alerts and the metrics: a stored call, or
    // a failed write (bit 0 and bit 1 of the child's status).
    int status = testutil::with_file_size_limit(c.limit, [&] {
      int told = 0;
      f.sys.event_sink = [&](const Event& e) {
        if (e.kind == EventKind::CallRecorded) told |= 1;
        if (e.kind == EventKind::WriteFailed && e.node == 1 &&
            e.text.find("could not be written to " + f.path("tarnlcu.dat")) != std::string::npos)
          told |= 2;
      };
      record_logout(f.sys, 9600, 1, "NEW");
      return told;
    });
    const bool stored = c.after.back() == "NEW";
    EXPECT_EQ(status, stored ? 1 : 2);
    const std::string db = f.read("tarnlcu.dat");
    EXPECT_EQ(db.size(), 125 * c.after.size());
    EXPECT_EQ(lctest::record_names(db), c.after);
    EXPECT_FALSE(std::filesystem::exists(f.path("tarnlcu.tmp")));
  }
}

// A link planted at tarnlcu.dat, to a file or to nothing: nothing is written
// or created through it, no retry is waited out, and the refusal names the
// file on the screen.
TEST(RecordLogout, NeverAppendsThroughALink) {
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file");
    Fixture f;
    console::HeadlessTerminal term;
    console::Console con(term);
    f.sys.console = &con;
    int pauses = 0;
    f.sys.sleep = [&](int) { ++pauses; };
    f.write("bbbsuser.dat", lctest::user_file({{"NEW"}}));
    const std::string target = f.path("elsewhere");
    if (!dangling) f.write("elsewhere", "keep");
    std::filesystem::create_symlink(target, f.path("tarnlcu.dat"));
    record_logout(f.sys, 9600, 1, "NEW");
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(std::filesystem::exists(target), !dangling);
    if (!dangling) {
      EXPECT_EQ(f.read("elsewhere"), "keep");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(f.path("tarnlcu.dat")));
    std::string shown;
    for (int y = 0; y < con.screen.height(); ++y) shown += con.screen.row_text(y);
    EXPECT_NE(shown.find("ERROR: " + f.path("tarnlcu.dat") + " is a link! The call is not recorded."),
              std::string::npos)
        << shown;
  }
}

// A process killed at any moment of its trims leaves the database whole:
// the old file or the trimmed copy, never a missing or truncated one.
TEST(RecordLogout, KilledDuringTrimsLeavesTheDatabaseWhole) {
  Fixture f;
  f.sys.config.lc_entries = 3;
  f.write("bbbsuser.dat", lctest::user_file({{"NEW"}}));
  f.write("tarnlcu.dat", lctest::call_record(Call{"A"}) + lctest::call_record(Call{"B"}) +
                             lctest::call_record(Call{"C"}));
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) record_logout(f.sys, 9600, 1, "NEW");
    }
    usleep(static_cast<useconds_t>(500 + 250 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::string db = f.read("tarnlcu.dat");
    ASSERT_TRUE(db.size() == 250 || db.size() == 375) << db.size();
    for (const std::string& name : lctest::record_names(db)) EXPECT_TRUE(name == "A" || name == "B" || name == "C" || name == "NEW") << name;
  }
}

}  // namespace
}  // namespace tarn
