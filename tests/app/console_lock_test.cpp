#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/console_lock.h"
#include "platform/instance_lock.h"
#include "test_util.h"

namespace tarn {
namespace {

// The refusal a second console gets from the process that holds the lock.
std::string held_by(long pid) { return "another Tarn/2 already watches this BBS, process " + std::to_string(pid) + "\n"; }

// The lock goes with the BBS's node directory, not with tarn.cfg: two
// configurations that name one node directory (as written, through a link,
// or with a detour) make one console; another BBS has a lock of its own; a
// node directory that is not there refuses the start with the reason. The
// lock's file is the only one written, and it is in the node directory.
TEST(ConsoleLock, KeyedToTheFileInTheNodeDirectory) {
  testutil::TempDir tmp;
  const std::string node = tmp.dir() + "bbs/node";
  std::filesystem::create_directories(node);
  std::filesystem::create_directories(tmp.dir() + "other-bbs/node");
  std::filesystem::create_directories(tmp.dir() + "one");
  std::filesystem::create_symlink(tmp.dir() + "bbs", tmp.dir() + "bbs-link");

  BbbsConfig first;
  first.node_dir = node + "/";
  platform::InstanceLock held;
  ASSERT_EQ(take_console_lock(first, held), "");
  EXPECT_EQ(console_lock_path(first), node + "/tarncon.lck");

  struct Case {
    const char* what;
    std::string node_dir;
    std::string refusal;  // empty: taken
  };
  const Case cases[] = {
      {"the same directory", node + "/", held_by(getpid())},
      {"through a link", tmp.dir() + "bbs-link/node/", held_by(getpid())},
      {"with a detour", tmp.dir() + "one/../bbs/node/", held_by(getpid())},
      {"another BBS", tmp.dir() + "other-bbs/node/", ""},
      {"a node directory that is not there", tmp.dir() + "gone/",
       "tarn: the one-console lock " + tmp.dir() + "gone/tarncon.lck cannot be taken: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbbsConfig second;
    second.node_dir = c.node_dir;
    platform::InstanceLock lock;
    EXPECT_EQ(take_console_lock(second, lock), c.refusal);
    EXPECT_EQ(lock.held(), c.refusal.empty());
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.dir() + "one"));
  std::vector<std::string> in_node;
  for (const auto& e : std::filesystem::directory_iterator(node)) in_node.push_back(e.path().filename().string());
  EXPECT_EQ(in_node, std::vector<std::string>{"tarncon.lck"});
}

}  // namespace
}  // namespace tarn
