#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/check.h"
#include "platform/instance_lock.h"
#include "test_util.h"

namespace tarn {
namespace {

// The refusal a second console gets from the process that holds the lock.
std::string held_by(long pid) { return "another Tarn/2 already watches this BBS, process " + std::to_string(pid) + "\n"; }

// The lock goes with the BBS, not with tarn.cfg: two configurations in two
// directories that name one bbs_dir (as written, through a link, or with a
// detour) make one console; another BBS has a lock of its own; a bbs_dir
// that cannot be resolved refuses the start with the reason.
TEST(ConsoleLock, KeyedToTheRealPathOfTheBbsDirectory) {
  testutil::TempDir tmp;
  const std::string bbs = tmp.dir() + "bbs";
  std::filesystem::create_directories(bbs);
  std::filesystem::create_directories(tmp.dir() + "other-bbs");
  std::filesystem::create_directories(tmp.dir() + "one");
  std::filesystem::create_directories(tmp.dir() + "two");
  std::filesystem::create_symlink(bbs, tmp.dir() + "bbs-link");

  Config first;
  first.bbs_dir = bbs + "/";
  first.config_dir = tmp.dir() + "one/";
  platform::InstanceLock held;
  ASSERT_EQ(take_console_lock(first, held), "");

  struct Case {
    const char* what;
    std::string bbs_dir;
    std::string refusal;  // empty: taken
  };
  const Case cases[] = {
      {"the same directory", bbs + "/", held_by(getpid())},
      {"through a link", tmp.dir() + "bbs-link/", held_by(getpid())},
      {"with a detour", tmp.dir() + "two/../bbs", held_by(getpid())},
      {"another BBS", tmp.dir() + "other-bbs/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config second;
    second.bbs_dir = c.bbs_dir;
    second.config_dir = tmp.dir() + "two/";
    platform::InstanceLock lock;
    EXPECT_EQ(take_console_lock(second, lock), c.refusal);
    EXPECT_EQ(lock.held(), c.refusal.empty());
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.dir() + "one"));  // nothing written beside tarn.cfg
  EXPECT_TRUE(std::filesystem::is_empty(bbs));                 // nor into the BBS

  Config missing;
  missing.bbs_dir = tmp.dir() + "gone/";
  platform::InstanceLock lock;
  const std::string refusal = take_console_lock(missing, lock);
  EXPECT_EQ(refusal.rfind("tarn: the one-console lock of " + missing.bbs_dir + " cannot be taken (", 0), 0u) << refusal;
  EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace tarn
