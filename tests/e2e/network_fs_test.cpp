// A BBS directory on a FUSE mount (bindfs), as a network share would be:
// --check and the settings screen say it is polled, and why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bbs_tree.h"
#include "texts.h"
#include "tmux_driver.h"

namespace e2e {
namespace {

TEST(NetworkFs, AFuseDirectoryIsPolledAndSaidSo) {
  if (run("command -v bindfs >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "bindfs is not installed (scripts/setup-deps installs it)";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "this machine has no usable /dev/fuse";
  BbsTree tree;
  // The data directory's files move beneath a FUSE mount at its name.
  const std::string data = tree.data_dir();
  const std::string beneath = tree.top() + "bbs/data-beneath";
  std::filesystem::rename(data, beneath);
  std::filesystem::create_directories(data);
  if (run("bindfs " + quote(beneath) + " " + quote(data) + " 2>&1") != 0)
    GTEST_SKIP() << "bindfs cannot mount here";
  struct Unmount {
    std::string at;
    // Lazily as the last resort: a test that failed early may have left
    // the console running there.
    ~Unmount() { EXPECT_EQ(run("umount " + quote(at) + " || umount -l " + quote(at)), 0) << at; }
  } unmount{data};

  const std::string polled = data + ": polled every " + std::to_string(TreeSettings().node_rate) + " ms";
  const std::string why = "FUSE file system: changes made elsewhere are not reported";
  std::string out;
  EXPECT_EQ(run("cd " + quote(tree.top()) + " && " + quote(tarn_binary()) + " --check 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("  node changes    events (inotify, pidfd), full scan every 5 s\n"
                     "                  " + tree.node_dir() + ": events\n"
                     "                  " + polled + ": " + why + "\n"),
            std::string::npos)
      << out;

  Tmux t(tree.top(), 80, 50);
  ConsoleRun console(t, tree.top());
  ASSERT_TRUE(console.start()) << t.dump();
  t.literal("k");
  EXPECT_TRUE(t.wait_for([&] {
    return t.screen_contains("  " + tree.node_dir() + ": events") && t.screen_contains("  " + polled) &&
           t.screen_contains("    " + why);
  })) << t.dump();
  // Back to the main screen and out, so that nothing holds the mount.
  ASSERT_TRUE(t.wait_for_text(testtext::kExit)) << t.dump();
  t.literal("x");
  ASSERT_TRUE(t.wait_for([&] { return !t.screen_contains(testtext::kExit); })) << t.dump();
  EXPECT_TRUE(console.quit()) << t.dump();
}

}  // namespace
}  // namespace e2e
