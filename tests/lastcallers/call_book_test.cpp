// The call book: the calls a scan noticed, taken after it; the ends that
// fall due together stored in one append or trim.
#include "lastcallers/call_book.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "file_faults.h"
#include "formats/last_caller.h"
#include "lastcallers/last_callers.h"
#include "lastcallers/lc_fixture.h"

namespace tarn {
namespace {

using lctest::Call;

// The book runs after the scan, without the screen lock.
struct BookFixture : lctest::Fixture {
  BookFixture() { sys.screen_lock.unlock(); }
};

std::string numbered_db(int count, int gap) {
  std::string db;
  for (int i = 0; i < count; ++i) db += lctest::call_record(Call{i == gap ? "" : "OLD " + std::to_string(i), "TOWN"});
  return db;
}

std::string new_records(int count) {
  std::string recs;
  for (int i = 0; i < count; ++i) recs += lctest::call_record(Call{"NEW " + std::to_string(i), "CITY"});
  return recs;
}

// A batch leaves the database as its records stored one at a time would,
// at or past the limit, with or without a margin, with an empty name in
// the way; it takes at most one rename.
TEST(StoreCalls, ABatchLeavesWhatCallsOneAtATimeWould) {
  struct Case {
    const char* what;
    std::int32_t lc_entries;
    int old;
    int batch;
    int gap = -1;  // an old record with an empty name
  };
  const Case cases[] = {
      {"below the limit", 5, 2, 2},
      {"reaching the limit", 5, 3, 4},
      {"full", 5, 5, 3},
      {"more than a full database's worth", 3, 3, 7},
      {"over the limit", 3, 6, 2},
      {"only the newest is kept", 0, 4, 3},
      {"never trimmed", -1, 4, 3},
      {"an empty name", 5, 5, 3, 2},
      {"an empty name first", 5, 5, 3, 1},
      {"within the margin", 16, 15, 3},
      {"past the margin", 16, 17, 3},
      {"an empty name in the margin's trim", 16, 18, 2, 10},
      {"a large database past its margin", 800, 899, 4},
      {"a large database with an empty name", 800, 900, 4, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string one_at_a_time;
    {
      BookFixture f;
      f.sys.config.lc_entries = c.lc_entries;
      f.write("tarnlcu.dat", numbered_db(c.old, c.gap));
      const std::string recs = new_records(c.batch);
      for (int i = 0; i < c.batch; ++i) {
        store_calls(f.sys, reinterpret_cast<const unsigned char*>(recs.data()) + 125 * i, 1);
      }
      one_at_a_time = f.read("tarnlcu.dat");
    }
    BookFixture f;
    f.sys.config.lc_entries = c.lc_entries;
    f.write("tarnlcu.dat", numbered_db(c.old, c.gap));
    const std::string recs = new_records(c.batch);
    testutil::ChangeHookGuard guard;
    std::vector<testutil::ChangeRecord> log;
    testutil::log_changes(log);
    store_calls(f.sys, reinterpret_cast<const unsigned char*>(recs.data()), static_cast<std::size_t>(c.batch));
    testutil::clear_change_hook();
    EXPECT_EQ(lctest::record_names(f.read("tarnlcu.dat")), lctest::record_names(one_at_a_time));
    EXPECT_EQ(f.read("tarnlcu.dat"), one_at_a_time);
    EXPECT_LE(testutil::expect_each_rename_over_a_file_synced(log), 1);
  }
}

// A full database whose trimmed copy cannot be made (tarnlcu.tmp cannot be
// created, or the copy cannot be written) still stores the calls: they are
// appended to the database as it is, and the next call trims it.
TEST(StoreCalls, AFullDatabaseWhoseTrimmedCopyCannotBeMadeStillStoresTheCalls) {
  struct Case {
    const char* what;
    int batch;
    bool tmp_is_a_directory;  // else every write to the copy fails
  };
  const Case cases[] = {
      {"one call, no copy can be created", 1, true},
      {"one call, the copy cannot be written", 1, false},
      {"two calls, no copy can be created", 2, true},
      {"two calls, the copy cannot be written", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BookFixture f;
    f.sys.config.lc_entries = 4;
    f.sys.sleep = [](int) {};
    const std::string old = numbered_db(4, -1);
    f.write("tarnlcu.dat", old);
    testutil::ChangeHookGuard guard;
    if (c.tmp_is_a_directory) {
      ASSERT_TRUE(std::filesystem::create_directory(f.path("tarnlcu.tmp")));
    } else {
      const std::string tmp = f.path("tarnlcu.tmp");
      platform::set_file_change_hook([tmp](platform::Change kind, const std::string& path, const std::string&) {
        return kind == platform::Change::Write && path == tmp ? ENOSPC : 0;
      });
    }
    const std::string recs = new_records(c.batch);
    store_calls(f.sys, reinterpret_cast<const unsigned char*>(recs.data()), static_cast<std::size_t>(c.batch));
    testutil::clear_change_hook();
    EXPECT_EQ(f.read("tarnlcu.dat"), old + recs);
  }
}

// An end waits for the caller's user record: it is stored once a change of
// the user file is heard, or when its wait is over, with the counters the
// file has then; the time it was noticed is its logout time.
TEST(CallBook, AnEndWaitsForTheUserRecord) {
  struct Case {
    const char* what;
    int wait_ms;
    bool heard;
  };
  const Case cases[] = {
      {"a change of the user file heard", 60 * 60 * 1000, true},
      {"the wait over", 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BookFixture f;
    f.write("bbbsuser.dat", lctest::user_file({{"JOHN SMITH", "ROAD", "TOWN", 10}}));
    CallBook book(f.sys, CallBookTiming{c.wait_ms, 0});
    const std::time_t t0 = f.clock;
    std::vector<CallEvent> events{{CallEvent::Kind::Login, 1, "John Smith", 0, t0}};
    book.take(events);
    {
      std::lock_guard<platform::ScreenLock> hold(f.sys.screen_lock);
      ASSERT_EQ(f.sys.nodes[1].login_name, "JOHN SMITH");
    }
    events = {{CallEvent::Kind::Logout, 1, {}, 2400, t0 + 60}};
    book.take(events);
    EXPECT_EQ(book.waiting(), 1u);
    EXPECT_FALSE(std::filesystem::exists(f.path("tarnlcu.dat"))) << "stored before the user record";
    f.write("bbbsuser.dat", lctest::user_file({{"JOHN SMITH", "ROAD", "TOWN", 14}}));
    if (c.heard) {
      book.user_file_changed();
    } else {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < book.next_due()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the wait never ends";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    f.clock = t0 + 600;  // the store comes later than the end was noticed
    book.run_due();
    EXPECT_EQ(book.waiting(), 0u);
    const std::string db = f.read("tarnlcu.dat");
    ASSERT_EQ(db.size(), 125u);
    EXPECT_EQ(lctest::load16(db, 98), 4);
    EXPECT_EQ(lctest::load32(db, 94), static_cast<std::uint32_t>(t0 + 60));
    EXPECT_EQ(lctest::load32(db, 121), 2400u);
  }
}

// A book whose readings are spaced by 200 ms at the most, on a clock that
// moves only when told to, over a user file of Ann, Bob and Cy.
struct SpacedBook : BookFixture {
  SpacedBook() { write_users(1); }
  // Ann with `ann_left` messages left.
  void write_users(std::uint32_t ann_left) {
    write("bbbsuser.dat", lctest::user_file({{"ANN", "ROAD", "TOWN", ann_left}, {"BOB", "ROAD", "TOWN", 2},
                                             {"CY", "ROAD", "TOWN", 3}}));
  }
  CallBookTiming timing() {
    CallBookTiming t{0, 0, 1000000000, 200};
    t.clock = [this] { return at; };
    return t;
  }
  std::chrono::steady_clock::time_point at{std::chrono::hours(1)};
  CallBook book{sys, timing()};
};

// After a reading of the user file the next waits for its spacing: the
// logins that come meanwhile are looked up together at its end. A call
// that ends before its login was looked up has it looked up at once, with
// the counters the file has then, and its end waits as any end does.
TEST(CallBook, LookupsWithinTheSpacingAreMadeTogether) {
  SpacedBook f;
  CallBook& book = f.book;
  const std::time_t t0 = f.clock;
  const auto login_name = [&f](int n) {
    std::lock_guard<platform::ScreenLock> hold(f.sys.screen_lock);
    return f.sys.nodes[static_cast<std::size_t>(n)].login_name;
  };
  std::vector<CallEvent> events{{CallEvent::Kind::Login, 1, "Ann", 0, t0}};
  book.take(events);
  EXPECT_EQ(login_name(1), "ANN") << "the first lookup waits for nothing";
  events = {{CallEvent::Kind::Login, 2, "Bob", 0, t0}, {CallEvent::Kind::Login, 3, "Cy", 0, t0}};
  book.take(events);
  EXPECT_EQ(book.logins_waiting(), 2u);
  EXPECT_EQ(login_name(2), "");
  EXPECT_EQ(book.next_due(), f.at + std::chrono::milliseconds(200));
  f.at += std::chrono::milliseconds(199);
  book.run_due();
  EXPECT_EQ(book.logins_waiting(), 2u) << "looked up before the spacing's end";
  f.at += std::chrono::milliseconds(1);
  book.run_due();
  EXPECT_EQ(book.logins_waiting(), 0u);
  EXPECT_EQ(login_name(2), "BOB");
  EXPECT_EQ(login_name(3), "CY");

  events = {{CallEvent::Kind::Login, 1, "Ann", 0, t0 + 10}, {CallEvent::Kind::Logout, 1, {}, 2400, t0 + 20}};
  book.take(events);
  EXPECT_EQ(book.logins_waiting(), 0u) << "an end waited for its call's login";
  EXPECT_EQ(book.waiting(), 1u);
  f.write_users(6);
  book.user_file_changed();
  book.run_due();
  EXPECT_EQ(book.waiting(), 1u) << "the end is looked up within the spacing";
  f.at = book.next_due();
  book.run_due();
  EXPECT_EQ(book.waiting(), 0u);
  const std::string db = f.read("tarnlcu.dat");
  ASSERT_EQ(db.size(), 125u);
  EXPECT_EQ(lctest::load16(db, 98), 5) << "the messages left during the call";
  EXPECT_EQ(lctest::load32(db, 90), static_cast<std::uint32_t>(t0 + 10));
}

// Readings made out of turn, for calls that end before their logins were
// looked up, leave the spaced readings where they are: however many come,
// an end due is stored within the spacing.
TEST(CallBook, ReadingsOutOfTurnKeepNoEndWaiting) {
  SpacedBook f;
  CallBook& book = f.book;
  const std::time_t t0 = f.clock;
  // A spaced reading: the next may come 200 ms later.
  std::vector<CallEvent> events{{CallEvent::Kind::Login, 3, "Cy", 0, t0}};
  book.take(events);
  ASSERT_EQ(book.logins_waiting(), 0u);
  events = {{CallEvent::Kind::Login, 1, "Ann", 0, t0}, {CallEvent::Kind::Logout, 1, {}, 2400, t0 + 5}};
  book.take(events);
  ASSERT_EQ(book.waiting(), 1u) << "Ann's end waits for the spacing";
  // Bob's calls keep ending before their logins are looked up, one every
  // 20 ms: Ann's end is stored at the spacing's end all the same.
  for (int ms = 20; ms <= 200; ms += 20) {
    EXPECT_FALSE(std::filesystem::exists(f.path("tarnlcu.dat"))) << ms;
    f.at += std::chrono::milliseconds(20);
    events = {{CallEvent::Kind::Login, 2, "Bob", 0, t0 + 6}, {CallEvent::Kind::Logout, 2, {}, 9600, t0 + 7}};
    book.take(events);
  }
  const std::string db = f.read("tarnlcu.dat");
  ASSERT_GE(db.size(), 125u) << "Ann's end was not stored at the spacing's end";
  EXPECT_EQ(lctest::load32(db, 121), 2400u) << "Ann's call is stored first";
}

}  // namespace
}  // namespace tarn
