// The power-loss model of the crash trials: what it keeps and what it loses
// of the changes a child made through the file layer. A model that lost
// nothing would let every power-loss trial pass.
#include "file_faults.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "platform/file.h"

namespace tarn::platform {
namespace {

void put(const std::string& path, const std::string& bytes, bool sync) {
  File f;
  ASSERT_TRUE(f.open(path, Access::Write, Share::DenyNone, Mode::Binary));
  ASSERT_TRUE(f.write(bytes));
  if (sync) {
    ASSERT_TRUE(f.sync());
  }
}

struct LossCase {
  const char* name;
  // Run in the child after the model is armed; "a" holds "old" before.
  std::function<void(const testutil::TempDir& dir)> work;
  // Every outcome the disk may show for "a" and "b" ("-" for no file).
  std::set<std::string> may;
  // Outcomes that must show up within the runs.
  std::set<std::string> must;
};

std::string outcome(const testutil::TempDir& dir) {
  auto one = [&](const char* name) {
    return file_exists(dir.file(name)) ? testutil::read_file(dir.file(name)) : std::string("-");
  };
  return one("a") + "|" + one("b");
}

TEST(PowerLossModel, KeepsWhatWasSyncedAndMayLoseTheRest) {
  const LossCase cases[] = {
      {"a synced rewrite",
       [](const testutil::TempDir& d) { put(d.file("a"), "new", true); },
       {"new|-"},
       {"new|-"}},
      {"an unsynced rewrite",
       [](const testutil::TempDir& d) { put(d.file("a"), "new", false); },
       {"old|-", "new|-", "|-"},  // old, emptied by the open, or written
       {"old|-", "new|-"}},
      {"a whole replacement",
       [](const testutil::TempDir& d) { ASSERT_TRUE(replace_file(d.file("a"), d.file("b"), "new", Mode::Binary)); },
       {"new|-"},
       {"new|-"}},
      {"a rename whose directory was not synced",
       [](const testutil::TempDir& d) {
         put(d.file("b"), "new", true);
         ASSERT_TRUE(rename_file(d.file("b"), d.file("a")));
       },
       {"old|-"},
       {"old|-"}},
      {"a copy renamed unsynced over the file, the directory synced",
       [](const testutil::TempDir& d) {
         put(d.file("b"), "new", false);
         ASSERT_TRUE(rename_file(d.file("b"), d.file("a")));
         // Another file's replacement syncs the directory.
         ASSERT_TRUE(replace_file(d.file("c"), d.file("c.tmp"), "", Mode::Binary));
       },
       {"new|-", "|-"},
       {"new|-", "|-"}},
      {"a removal whose directory was not synced",
       [](const testutil::TempDir& d) { ASSERT_TRUE(remove_file(d.file("a"))); },
       {"old|-"},
       {"old|-"}},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> seen;
    for (int run = 0; run < 40; ++run) {
      testutil::TempDir dir;
      testutil::write_file(dir.file("a"), "old");
      const int status = testutil::run_in_child([&] {
        testutil::PowerLoss::arm(0, {dir.dir()});
        c.work(dir);
      });
      ASSERT_EQ(status, 0);
      const std::string got = outcome(dir);
      EXPECT_EQ(c.may.count(got), 1u) << "the disk shows " << got;
      seen.insert(got);
    }
    for (const std::string& m : c.must) EXPECT_EQ(seen.count(m), 1u) << m << " never came of 40 power losses";
  }
}

// A crash point ends the child before the change is made: what came before
// it is subject to the loss, the change itself never happened.
TEST(PowerLossModel, ACrashPointEndsTheChildBeforeItsChange) {
  testutil::TempDir dir;
  testutil::write_file(dir.file("a"), "old");
  const int status = testutil::run_in_child([&] {
    testutil::PowerLoss::arm(4, {dir.dir()});  // the open's cut, the write, the sync, then the rename
    put(dir.file("b"), "new", true);
    rename_file(dir.file("b"), dir.file("a"));
    ::_exit(0);
  });
  EXPECT_EQ(status, 9);
  EXPECT_EQ(testutil::read_file(dir.file("a")), "old");
  EXPECT_FALSE(file_exists(dir.file("b"))) << "a file made since the directory's last sync is gone";
}

}  // namespace
}  // namespace tarn::platform
