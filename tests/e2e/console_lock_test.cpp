// The one-console lock against the real binary: other namespaces, bind
// mounts, two trees at one path, and a user who may not write the BBS.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bbs_tree.h"
#include "tmux_driver.h"

namespace e2e {
namespace {

std::string refused_by(long pid) {
  return "\nanother Tarn/2 already watches this BBS, process " + std::to_string(pid) + "\nA start would fail.\n";
}

// The tail of `tarn --check` from its blank line before the verdict on.
std::string verdict(const std::string& out) {
  const std::size_t at = out.rfind("\n\n");
  return at == std::string::npos ? out : out.substr(at + 1);
}

// True when this machine lets the tests make namespaces (root in a
// container that allows it); otherwise the reason for the skip.
bool namespaces_usable(std::string& why) {
  if (run("unshare -n -m true 2>/dev/null") != 0) {
    why = "this machine cannot make network and mount namespaces (unshare -n -m needs root and a kernel that allows it)";
    return false;
  }
  return true;
}

// A second console in another network namespace, through a bind mount of
// the BBS, or with its process hidden in a PID namespace of its own: each
// meets the first console's lock and is refused, naming it where it can
// see it.
TEST(ConsoleLock, OtherNamespacesAndMountsMeetTheSameLock) {
  std::string why;
  if (!namespaces_usable(why)) GTEST_SKIP() << why;
  BbsTree tree;
  Tmux t(tree.top());
  ConsoleRun first(t, tree.top());
  ASSERT_TRUE(first.start()) << t.dump();
  const long pid = std::atol(testutil::read_file(tree.top() + "tarn.pid").c_str());

  // A tarn.cfg whose bbs_dir is the BBS reached through a bind mount.
  const std::string via = tree.top() + "via-mount/";
  const std::string mnt = tree.top() + "mnt";
  std::filesystem::create_directories(via);
  std::filesystem::create_directories(mnt);
  std::filesystem::copy_file(tree.top() + "tarnext.cfg", via + "tarnext.cfg");
  std::filesystem::copy_file(tree.top() + "tarn.cfg", via + "tarn.cfg");
  replace_setting_in(via + "tarn.cfg", 1, mnt + "/");

  const std::string check = quote(tarn_binary()) + " --check";
  struct Case {
    const char* what;
    std::string command;
    std::string verdict;
  };
  const Case cases[] = {
      {"another network namespace", "cd " + quote(tree.top()) + " && unshare -n " + check, refused_by(pid)},
      {"through a bind mount",
       "unshare -m sh -c " + quote("mount --bind " + quote(tree.top() + "bbs") + " " + quote(mnt) + " && cd " +
                                   quote(via) + " && exec " + check),
       refused_by(pid)},
      {"a PID namespace of its own",
       "cd " + quote(tree.top()) + " && unshare -p -f --mount-proc " + check,
       "\nanother Tarn/2 already watches this BBS, in a process not visible here\nA start would fail.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(run(c.command + " 2>&1", &out), 1) << out;
    EXPECT_EQ(verdict(out), c.verdict) << out;
  }
  EXPECT_TRUE(first.quit()) << t.dump();
}

// Two BBS trees at one path, each seen in a mount namespace of its own (as
// two containers or chroots on one host): each is its own BBS, and both
// consoles run side by side.
TEST(ConsoleLock, TwoTreesAtOnePathBothRun) {
  std::string why;
  if (!namespaces_usable(why)) GTEST_SKIP() << why;
  BbsTree a;
  // Tree b is a copy of a, with a caller of its own on node 1: it names the
  // same paths, and shows up at them only in its namespace.
  testutil::TempDir b;
  a.seat(1, "ONLY IN B", "b", 2400, 1);
  ASSERT_EQ(run("cp -a " + quote(a.top() + ".") + " " + quote(b.dir())), 0);
  a.seat(1, "", "", 0, 0);

  Tmux ta(a.top());
  ConsoleRun first(ta, a.top());
  ASSERT_TRUE(first.start()) << ta.dump();
  Tmux tb(a.top());
  tb.type_line("unshare -m sh -c " +
               quote("mount --bind " + quote(b.dir()) + " " + quote(a.top()) + " && cd " + quote(a.top()) +
                     " && exec " + quote(tarn_binary())) +
               "; echo status=$?");
  ASSERT_TRUE(tb.wait_for_text(kTitle)) << tb.dump();
  EXPECT_TRUE(tb.wait_for_text("ONLY IN B")) << tb.dump();
  EXPECT_FALSE(ta.screen_contains("ONLY IN B")) << ta.dump();
  tb.keys("Escape");
  EXPECT_TRUE(tb.wait_for_text("status=0")) << tb.dump();
  EXPECT_TRUE(first.quit()) << ta.dump();
}

// A user without write access to the BBS (nobody, in a tree anyone may
// read) tries every way to keep the sysop's console out: the abstract
// socket name an earlier lock used, a read lock on the lock's file, a
// description written into it, a file of its own at the name. None gets
// in, the console starts, and nobody's own console is refused with why.
TEST(ConsoleLock, AUserWhoCannotWriteTheBbsCannotTakeOrFakeIt) {
  if (geteuid() != 0) GTEST_SKIP() << "becoming the user nobody (setpriv) needs root";
  if (run("setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null") != 0)
    GTEST_SKIP() << "setpriv cannot become the user nobody on this machine";
  BbsTree tree;
  ASSERT_EQ(::chmod(tree.top().c_str(), 0755), 0);
  std::string out;
  ASSERT_EQ(run("cd " + quote(tree.top()) + " && " + quote(tarn_binary()) + " --check 2>&1", &out), 0) << out;
  const std::string lock = tree.node_dir() + "tarncon.lck";
  ASSERT_TRUE(std::filesystem::exists(lock)) << out;

  const std::string squat =
      "import fcntl, os, socket, struct, sys, time\n"
      "lock, bbs, report = sys.argv[1:4]\n"
      "got = []\n"
      "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
      "s.bind(b'\\0tarn2:' + os.path.realpath(bbs).encode()); s.listen(1); got.append('socket')\n"
      "for how, flags in (('read', os.O_RDONLY), ('write', os.O_WRONLY)):\n"
      "  try:\n"
      "    fd = os.open(lock, flags)\n"
      "    if how == 'read': fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack('hhqqi', fcntl.F_RDLCK, 0, 0, 0, 0))\n"
      "    else: os.write(fd, b'1 1\\n')\n"
      "    got.append(how)\n"
      "  except OSError: pass\n"
      "try: os.open(os.path.dirname(lock) + '/mine', os.O_CREAT | os.O_WRONLY); got.append('create')\n"
      "except OSError: pass\n"
      "open(report + '.tmp', 'w').write(' '.join(got) + '\\n'); os.rename(report + '.tmp', report)\n"
      "time.sleep(120)\n";
  testutil::write_file(tree.top() + "squat.py", squat);
  const std::string nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  // The system's python: one under root's home is out of nobody's reach.
  // The report goes into /tmp, which nobody may write.
  testutil::TempDir shared;
  ASSERT_EQ(::chmod(shared.dir().c_str(), 0777), 0);
  const std::string report_at = shared.dir() + "squat";
  std::string pid_text;
  ASSERT_EQ(run(nobody + "/usr/bin/python3 " + quote(tree.top() + "squat.py") + " " + quote(lock) + " " +
                    quote(tree.top() + "bbs") + " " + quote(report_at) + " >/dev/null 2>&1 & echo $!",
                &pid_text),
            0);
  const pid_t squatter = std::atoi(pid_text.c_str());
  ASSERT_GT(squatter, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(report_at)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the squatter did not report in 20 s";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testutil::read_file(report_at), "socket\n");  // no way into the lock's file

  // The console starts.
  Tmux t(tree.top());
  ConsoleRun console(t, tree.top());
  EXPECT_TRUE(console.start()) << t.dump();
  EXPECT_TRUE(console.quit()) << t.dump();
  // nobody's own console cannot take the lock.
  ASSERT_NE(run("cd " + quote(tree.top()) + " && " + nobody + quote(tarn_binary()) + " --check 2>&1", &out), 0);
  EXPECT_EQ(verdict(out), "\ntarn: the one-console lock " + lock +
                              " cannot be taken: Permission denied\nA start would fail.\n")
      << out;
  ::kill(squatter, SIGKILL);
}

}  // namespace
}  // namespace e2e
