// tarnlcu.dat under kill -9 and under a power loss: calls end one after the
// other in a child process (every one of them trims the full database), the
// child is killed at random instants, and after each kill the database must
// be whole and hold every call that had ended.
#include "crash_trial.h"
#include "file_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/last_caller.h"
#include "lastcallers/bulletin.h"
#include "lastcallers/call_book.h"
#include "lastcallers/last_callers.h"
#include "lastcallers/lc_fixture.h"
#include "platform/file.h"

namespace tarn {
namespace {

constexpr std::time_t kFirstLogout = 1700000000;

// The record that the call with this number leaves, packed by the test.
std::string call_bytes(std::uint64_t id) {
  lctest::Call c;
  c.name = "CALLER " + std::to_string(id);
  c.city = "TOWN";
  c.login_time = static_cast<std::uint32_t>(id);
  c.logout_time = static_cast<std::uint32_t>(kFirstLogout + static_cast<std::time_t>(id));
  c.node = 1;
  c.speed = static_cast<std::uint32_t>(id + 1);
  return lctest::call_record(c);
}

// One call: the caller's snapshot as a login would leave it, then its end.
void end_call(System& sys, std::time_t& clock, std::uint64_t id) {
  LoginSnapshot& snap = sys.lastcallers->snapshots[1];
  snap = LoginSnapshot{};
  snap.address = "SOME ROAD 1";
  snap.city = "TOWN";
  snap.login_time = static_cast<std::uint32_t>(id);
  clock = kFirstLogout + static_cast<std::time_t>(id);
  record_logout(sys, static_cast<std::uint32_t>(id + 1), 1, "CALLER " + std::to_string(id));
}

// The call numbers of the database's records, after checking that each is
// whole and one that was written; -1 for a record that is not.
std::vector<std::int64_t> record_ids(const std::string& db) {
  std::vector<std::int64_t> ids;
  for (std::size_t off = 0; off + 125 <= db.size(); off += 125) {
    const std::string rec = db.substr(off, 125);
    const std::string name = lctest::load_text(rec, 0, 30);
    std::int64_t id = -1;
    if (name.rfind("CALLER ", 0) == 0 && name.size() > 7 && name.size() < 20) {
      id = std::stoll(name.substr(7));
      if (rec != call_bytes(static_cast<std::uint64_t>(id))) id = -1;
    }
    ids.push_back(id);
  }
  return ids;
}

// Whether the database holds whole records only, each one that was written
// (`ids`: their call numbers, as record_ids gives them) and each the call
// after the one before it.
testing::AssertionResult whole_consecutive_calls(const std::string& db, const std::vector<std::int64_t>& ids) {
  if (db.size() % 125 != 0) return testing::AssertionFailure() << "a torn record: " << db.size() << " bytes";
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (ids[k] < 0) return testing::AssertionFailure() << "record " << k << " is not one that was written";
    if (k > 0 && ids[k] != ids[k - 1] + 1) {
      return testing::AssertionFailure() << "records " << k - 1 << " and " << k << " do not follow each other: calls "
                                         << ids[k - 1] << " and " << ids[k];
    }
  }
  return testing::AssertionSuccess();
}

TEST(CrashTrial, KilledTrimsLeaveTheDatabaseWhole) {
  constexpr std::uint32_t kSeed = 20240611;
  constexpr int kTrials = 60;
  constexpr std::int32_t kEntries = 4;
  for (const testutil::Kill kill : testutil::kKills) {
    lctest::Fixture f;
    f.sys.config.lc_entries = kEntries;
    f.sys.sleep = [](int) {};
    // One user record with an empty name: it is found for every caller.
    f.write("bbbsuser.dat", lctest::user_record({""}));

    testutil::CrashTrials trials(kSeed, kill);
    std::uint64_t next = 0;  // number of the next call
    for (int t = 0; t < kTrials; ++t) {
      SCOPED_TRACE(testing::Message() << testutil::kill_name(kill) << ", seed " << kSeed << ", trial " << t);
      const std::uint64_t first = next;
      const std::uint64_t done =
          trials.run_and_kill([&](std::uint64_t i) { end_call(f.sys, f.clock, first + i); }, 4);

      const std::string db = f.read("tarnlcu.dat");
      const std::vector<std::int64_t> ids = record_ids(db);
      ASSERT_TRUE(whole_consecutive_calls(db, ids));
      // Every finished call is there; the one cut short may be too.
      const std::uint64_t finished = first + done;  // calls 0 .. finished-1 ended
      if (finished == 0 && ids.empty()) continue;
      ASSERT_FALSE(ids.empty()) << "the database lost every record";
      const auto last = static_cast<std::uint64_t>(ids.back());
      ASSERT_TRUE(last + 1 == finished || last == finished)
          << "the newest record is call " << last << " with " << finished << " calls ended";
      const std::uint64_t full = std::min<std::uint64_t>(last + 1, kEntries);
      // The new call goes in with its trim: no kill leaves a trimmed file
      // without it.
      EXPECT_EQ(ids.size(), full) << ids.size() << " records after call " << last;
      next = last + 1;
    }
  }
}

TEST(CrashTrial, KilledBulletinRewritesLeaveTheOldBulletinOrTheNewOne) {
  constexpr std::uint32_t kSeed = 20240615;
  constexpr int kTrials = 60;
  constexpr int kVersions = 5;
  for (const testutil::Kill kill : testutil::kKills) {
    lctest::Fixture f;
    std::string db;
    for (std::uint64_t id = 0; id < 30; ++id) db += call_bytes(id);
    f.write("tarnlcu.dat", db);
    // Step i writes the bulletin of the newest 1 + i % kVersions calls; the
    // versions, written once beforehand, differ from each other.
    auto write_version = [&](std::uint64_t i) {
      f.sys.config.lcb_entries = static_cast<std::int8_t>(1 + i % kVersions);
      write_lc_bulletin(f.sys);
    };
    std::vector<std::string> versions;
    for (int v = 0; v < kVersions; ++v) {
      write_version(static_cast<std::uint64_t>(v));
      versions.push_back(f.read("tarnlcb.ans"));
      if (v > 0) {
        ASSERT_NE(versions[static_cast<std::size_t>(v)], versions[static_cast<std::size_t>(v - 1)]);
      }
    }

    testutil::CrashTrials trials(kSeed, kill);
    for (int t = 0; t < kTrials; ++t) {
      SCOPED_TRACE(testing::Message() << testutil::kill_name(kill) << ", seed " << kSeed << ", trial " << t);
      const std::string before = f.read("tarnlcb.ans");
      const std::uint64_t done = trials.run_and_kill(write_version, 4);
      const std::string now = f.read("tarnlcb.ans");
      const std::string& last_finished = done == 0 ? before : versions[(done - 1) % kVersions];
      EXPECT_TRUE(now == last_finished || now == versions[done % kVersions])
          << "after " << done << " rewrites the bulletin is " << now.size() << " bytes";
    }
  }
}

// The database full with calls 0 .. kFull - 1 and a bulletin written of it.
constexpr std::int32_t kFull = 4;
void fill_database(lctest::Fixture& f) {
  std::string db;
  for (std::uint64_t id = 0; id < kFull; ++id) db += call_bytes(id);
  f.write("tarnlcu.dat", db);
  f.write("tarnlcb.ans", "the old bulletin");
}

struct RewriteCase {
  const char* name;
  void (*work)(lctest::Fixture& f);
};
const RewriteCase kRewrites[] = {
    {"ended call trimming the database", [](lctest::Fixture& f) { end_call(f.sys, f.clock, kFull); }},
    {"bulletin rewrite", [](lctest::Fixture& f) { write_lc_bulletin(f.sys); }},
};

lctest::Fixture& full_fixture(lctest::Fixture& f) {
  f.sys.config.lc_entries = kFull;
  f.sys.sleep = [](int) {};
  f.write("bbbsuser.dat", lctest::user_record({""}));
  fill_database(f);
  return f;
}

TEST(FileOrder, EveryRenameOverTheDatabaseOrTheBulletinFollowsASyncOfTheCopy) {
  for (const RewriteCase& c : kRewrites) {
    SCOPED_TRACE(c.name);
    lctest::Fixture f;
    full_fixture(f);
    testutil::ChangeHookGuard guard;
    std::vector<testutil::ChangeRecord> log;
    testutil::log_changes(log);
    c.work(f);
    testutil::clear_change_hook();
    EXPECT_EQ(testutil::expect_each_rename_over_a_file_synced(log), 1);
  }
}

// A crash, or a write, truncation, sync, rename or removal failing once or
// for good, at every change of an ended call (with its trim) and of a
// bulletin rewrite: the database holds whole records of consecutive calls,
// the newest the old newest or the new call; the bulletin is the old one or
// the new one.
TEST(CrashTrial, CrashOrFailureAtEveryChangeKeepsTheDatabaseAndTheBulletinWhole) {
  std::string new_bulletin;
  {
    lctest::Fixture f;
    full_fixture(f);
    write_lc_bulletin(f.sys);
    new_bulletin = f.read("tarnlcb.ans");
    ASSERT_NE(new_bulletin, "the old bulletin");
  }
  for (const RewriteCase& c : kRewrites) {
    int changes = 0;
    {
      lctest::Fixture f;
      full_fixture(f);
      testutil::ChangeHookGuard guard;
      testutil::count_changes(changes);
      c.work(f);
    }
    ASSERT_GT(changes, 0) << c.name;
    for (const testutil::Fault& fault : testutil::kFaults) {
      for (int at = 1; at <= changes + 1; ++at) {
        SCOPED_TRACE(testing::Message() << c.name << ": " << fault.name << " at change " << at);
        lctest::Fixture f;
        full_fixture(f);
        const int status = testutil::run_in_child([&] {
          testutil::arm_fault(fault, at);
          c.work(f);
        });
        EXPECT_EQ(status, fault.error == 0 && at <= changes ? 9 : 0);

        // A crash may leave the copy (the next trim removes it); a failure
        // removes it unless the removal fails too.
        if (fault.error != 0 && !fault.persistent) {
          EXPECT_FALSE(platform::file_exists(f.path("tarnlcu.tmp"))) << "a copy left behind";
        }
        const std::string bulletin = f.read("tarnlcb.ans");
        EXPECT_TRUE(bulletin == "the old bulletin" || bulletin == new_bulletin) << bulletin.size() << " bytes";
        const std::string db = f.read("tarnlcu.dat");
        const std::vector<std::int64_t> ids = record_ids(db);
        ASSERT_TRUE(whole_consecutive_calls(db, ids));
        ASSERT_FALSE(ids.empty());
        // Old (0..3), trimmed with the new call (1..4), or, when the trim
        // failed, the new call after the old ones (0..4); never trimmed
        // without the new call.
        EXPECT_TRUE((ids.front() == 0 && ids.back() >= kFull - 1) || (ids.front() == 1 && ids.back() == kFull))
            << "calls " << ids.front() << " .. " << ids.back();
        // No fault came: the work was done.
        if (at > changes && c.work == kRewrites[0].work) {
          EXPECT_EQ(ids.front(), 1);
          EXPECT_EQ(ids.back(), kFull);
        } else if (at > changes) {
          EXPECT_EQ(bulletin, new_bulletin);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// Two calls ending together on nodes 1 and 2, numbered `id` and id + 1,
// booked in one batch: one append, or one trim, for both.
void end_two_calls(System& sys, std::time_t& clock, std::uint64_t id) {
  for (int n = 1; n <= 2; ++n) {
    const std::uint64_t call = id + static_cast<std::uint64_t>(n - 1);
    LoginSnapshot& snap = sys.lastcallers->snapshots[static_cast<std::size_t>(n)];
    snap = LoginSnapshot{};
    snap.address = "SOME ROAD 1";
    snap.city = "TOWN";
    snap.login_time = static_cast<std::uint32_t>(call);
    sys.nodes[static_cast<std::size_t>(n)].login_name = "CALLER " + std::to_string(call);
  }
  clock = kFirstLogout + static_cast<std::time_t>(id);
  // Each record's logout time and speed are the call's own.
  std::vector<CallEvent> ends{{CallEvent::Kind::Logout, 1, {}, static_cast<std::uint32_t>(id + 1), clock},
                              {CallEvent::Kind::Logout, 2, {}, static_cast<std::uint32_t>(id + 2), clock + 1}};
  CallBook book(sys, CallBookTiming{});
  sys.screen_lock.unlock();
  book.take(ends);
  sys.screen_lock.lock();
}

// The call numbers of the records, as record_ids gives them, for records
// of calls that ended on node 1 or 2.
std::vector<std::int64_t> batch_ids(std::string db) {
  for (std::size_t off = 120; off < db.size(); off += 125) {
    if (db[off] == 2) db[off] = 1;
  }
  return record_ids(db);
}

// Batches of two ends into a database with a margin (16 entries, two more
// before a trim), killed at random instants: the database holds whole
// records of consecutive calls, both calls of a batch or neither, and a
// trimmed one holds its batch.
TEST(CrashTrial, KilledBatchesWithAMarginLeaveTheDatabaseWhole) {
  constexpr std::uint32_t kSeed = 20270104;
  constexpr int kTrials = 60;
  constexpr std::int32_t kEntries = 16;
  lctest::Fixture f;
  f.sys.config.lc_entries = kEntries;
  ASSERT_EQ(lc_margin(f.sys.config), 2);
  f.sys.config.lcb_entries = -1;
  f.sys.sleep = [](int) {};
  f.write("bbbsuser.dat", lctest::user_record({""}));

  testutil::CrashTrials trials(kSeed);
  std::uint64_t next = 0;  // number of the next call
  for (int t = 0; t < kTrials; ++t) {
    SCOPED_TRACE(testing::Message() << "seed " << kSeed << ", trial " << t);
    const std::uint64_t first = next;
    const std::uint64_t done =
        trials.run_and_kill([&](std::uint64_t i) { end_two_calls(f.sys, f.clock, first + 2 * i); }, 4);
    const std::string db = f.read("tarnlcu.dat");
    const std::vector<std::int64_t> ids = batch_ids(db);
    ASSERT_TRUE(whole_consecutive_calls(db, ids));
    const std::uint64_t finished = first + 2 * done;  // calls 0 .. finished-1 stored
    if (finished == 0 && ids.empty()) continue;
    ASSERT_FALSE(ids.empty()) << "the database lost every record";
    const auto last = static_cast<std::uint64_t>(ids.back());
    ASSERT_TRUE(last + 1 == finished || last == finished + 1)
        << "the newest record is call " << last << " with " << finished << " calls stored";
    EXPECT_LE(ids.size(), static_cast<std::size_t>(kEntries + 2));
    if (last + 1 >= static_cast<std::uint64_t>(kEntries)) {
      EXPECT_GE(ids.size(), static_cast<std::size_t>(kEntries)) << "a trim kept too little";
    } else {
      EXPECT_EQ(ids.size(), last + 1);
    }
    next = last + 1;
  }
}

// A crash, or a write, truncation, sync, rename or removal failing once or
// for good, at every change of a batch of two ends that trims the full
// database: it is the old one, the old one with both calls appended, or
// trimmed with both; never with one of them alone.
TEST(CrashTrial, CrashOrFailureAtEveryChangeOfABatchKeepsItsCallsTogether) {
  int changes = 0;
  {
    lctest::Fixture f;
    full_fixture(f);
    f.sys.config.lcb_entries = -1;
    testutil::ChangeHookGuard guard;
    testutil::count_changes(changes);
    end_two_calls(f.sys, f.clock, kFull);
  }
  ASSERT_GT(changes, 0);
  for (const testutil::Fault& fault : testutil::kFaults) {
    for (int at = 1; at <= changes + 1; ++at) {
      SCOPED_TRACE(testing::Message() << fault.name << " at change " << at);
      lctest::Fixture f;
      full_fixture(f);
      f.sys.config.lcb_entries = -1;
      const int status = testutil::run_in_child([&] {
        testutil::arm_fault(fault, at);
        end_two_calls(f.sys, f.clock, kFull);
      });
      EXPECT_EQ(status, fault.error == 0 && at <= changes ? 9 : 0);
      const std::string db = f.read("tarnlcu.dat");
      const std::vector<std::int64_t> ids = batch_ids(db);
      ASSERT_TRUE(whole_consecutive_calls(db, ids));
      ASSERT_FALSE(ids.empty());
      // Old (0..3), with both appended (0..5), or trimmed with both (2..5).
      const bool old = ids.front() == 0 && ids.back() == kFull - 1;
      const bool appended = ids.front() == 0 && ids.back() == kFull + 1;
      const bool trimmed = ids.front() == 2 && ids.back() == kFull + 1;
      EXPECT_TRUE(old || appended || trimmed) << "calls " << ids.front() << " .. " << ids.back();
      if (at > changes) {
        EXPECT_TRUE(trimmed);
      }
    }
  }
}

}  // namespace
}  // namespace tarn
