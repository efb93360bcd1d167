#include "platform/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace tarn::platform {
namespace {

using testing::ScratchDir;

constexpr uid_t kNobody = 65534;

// What a take in a forked child gives: 0 taken, 1 held by `expected_holder`,
// 2 held by another, 3 failed. With `as_nobody` the child first becomes
// user and group 65534, without supplementary groups.
int take_in_child(const std::string& path, long expected_holder, bool as_nobody = false) {
  pid_t child = fork();
  if (child == 0) {
    if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                      ::setresuid(kNobody, kNobody, kNobody) != 0))
      _exit(9);
    InstanceLock lock;
    long holder = -1;
    switch (lock.take(path, &holder, nullptr)) {
      case InstanceLock::Result::Taken: _exit(0);
      case InstanceLock::Result::Held: _exit(holder == expected_holder ? 1 : 2);
      case InstanceLock::Result::Failed: _exit(3);
    }
    _exit(4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The description a process writes of itself, read from /proc by the test.
std::string description_of(long pid) {
  const std::string stat = testutil::read_file("/proc/" + std::to_string(pid) + "/stat");
  std::string rest = stat.substr(stat.rfind(')') + 2);
  for (int field = 3; field < 22; ++field) rest = rest.substr(rest.find(' ') + 1);
  return std::to_string(pid) + " " + rest.substr(0, rest.find(' ')) + "\n";
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(InstanceLock, OneHolderAtATimeNamedByItsDescription) {
  ScratchDir d;
  const std::string path = d.file("tarncon.lck");
  InstanceLock lock;
  long holder = -1;
  std::string why;
  ASSERT_EQ(lock.take(path, &holder, &why), InstanceLock::Result::Taken) << why;
  EXPECT_EQ(holder, 0);
  EXPECT_TRUE(lock.held());
  // The file says who holds it, and nothing else.
  EXPECT_EQ(testutil::read_file(path), description_of(getpid()));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(take_in_child(path, getpid()), 1);
  EXPECT_EQ(take_in_child(d.file("other.lck"), 0), 0);  // another file is another lock
  // Through a link to the directory it is the same file, so the same lock.
  std::filesystem::create_directory_symlink(d.path(), d.file("link"));
  EXPECT_EQ(take_in_child(d.file("link/tarncon.lck"), getpid()), 1);
  lock.release();
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(testutil::read_file(path), "");
  EXPECT_EQ(take_in_child(path, 0), 0);
}

// The file names a holder only while a lock is held: a description left by
// a holder that was killed, or written by anyone, takes nothing.
TEST(InstanceLock, ADescriptionWithoutALockHoldsNothing) {
  ScratchDir d;
  const std::string path = d.file("tarncon.lck");
  const pid_t child = fork();
  if (child == 0) {
    InstanceLock lock;
    if (lock.take(path, nullptr, nullptr) != InstanceLock::Result::Taken) _exit(1);
    for (;;) ::pause();
  }
  // The child's own description is there once it holds the lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (testutil::read_file(path) != description_of(child)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child did not take the lock in 20 s";
    ::usleep(1000);
  }
  EXPECT_EQ(take_in_child(path, child), 1);
  const std::string left = description_of(child);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_EQ(testutil::read_file(path), left);  // a killed holder leaves its description
  EXPECT_EQ(take_in_child(path, 0), 0);
  // A faked description of a live process (this one) without its lock.
  testutil::write_file(path, description_of(getpid()));
  InstanceLock lock;
  EXPECT_EQ(lock.take(path, nullptr, nullptr), InstanceLock::Result::Taken);
}

// Only a plain file of the BBS's owner or of this user is used; the reason
// names what is wrong, and no link is followed.
TEST(InstanceLock, RefusesFilesThatAreNotItsOwn) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* what;
    bool needs_root;
    std::function<void(const std::string& dir, const std::string& path)> lay;
    const char* why;  // empty: taken
    mode_t mode;      // of the file after the take
  };
  const Case cases[] = {
      {"a link to a file of ours", false,
       [](const std::string& dir, const std::string& path) {
         testutil::write_file(dir + "target", "");
         std::filesystem::create_symlink(dir + "target", path);
       },
       "it is a symbolic link", 0},
      {"a FIFO", false, [](const std::string&, const std::string& path) { ::mkfifo(path.c_str(), 0600); },
       "it is not a regular file", 0},
      {"a directory", false,
       [](const std::string&, const std::string& path) { std::filesystem::create_directory(path); },
       "it is not a regular file", 0},
      {"a second name of another file", false,
       [](const std::string& dir, const std::string& path) {
         testutil::write_file(dir + "target", "");
         std::filesystem::create_hard_link(dir + "target", path);
       },
       "it has 2 names (hard links)", 0},
      {"a file of ours open to all", false,
       [](const std::string&, const std::string& path) {
         testutil::write_file(path, "");
         ::chmod(path.c_str(), 0666);
       },
       "", 0600},
      {"a file of another user", true,
       [](const std::string&, const std::string& path) {
         testutil::write_file(path, "");
         ::chown(path.c_str(), kNobody, kNobody);
       },
       "it belongs to user 65534, neither the directory's owner nor this user", 0},
      {"a file of the directory's owner", true,
       [](const std::string& dir, const std::string& path) {
         testutil::write_file(path, "");
         ::chown(path.c_str(), kNobody, kNobody);
         ::chown(dir.c_str(), kNobody, kNobody);
       },
       "", 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) {
      std::printf("skipped \"%s\": changing a file's owner needs root\n", c.what);
      continue;
    }
    ScratchDir d;
    const std::string path = d.file("tarncon.lck");
    c.lay(d.dir(), path);
    InstanceLock lock;
    std::string why;
    const InstanceLock::Result r = lock.take(path, nullptr, &why);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(r, *c.why == '\0' ? InstanceLock::Result::Taken : InstanceLock::Result::Failed);
    if (c.mode != 0) {
      EXPECT_EQ(mode_of(path), c.mode);
    }
    if (std::filesystem::exists(d.file("target"))) {
      EXPECT_EQ(testutil::read_file(d.file("target")), "");
    }
  }
}

// In a directory its group may write, the file is made for the group; made
// by root, it belongs to the directory's owner, so that the BBS's own user
// can take it later.
TEST(InstanceLock, MadeForTheDirectorysOwnerAndGroup) {
  ScratchDir d;
  ASSERT_EQ(::chmod(d.path().c_str(), 0770), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(d.path().c_str(), kNobody, kNobody), 0);
  }
  const std::string path = d.file("tarncon.lck");
  InstanceLock lock;
  ASSERT_EQ(lock.take(path, nullptr, nullptr), InstanceLock::Result::Taken);
  EXPECT_EQ(mode_of(path), 0660u);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  if (root) {
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    lock.release();
    EXPECT_EQ(take_in_child(path, 0, true), 0) << "the directory's owner cannot take the lock root made";
  } else {
    std::printf("skipped the owner half: making a file for another user needs root\n");
  }
}

// A user who may not write the BBS's files (here nobody, in a directory
// anyone may enter but only root may write) can neither take the lock, nor
// write a description into its file, nor hold a read lock that would keep
// the console out.
TEST(InstanceLock, AUserWhoCannotWriteTheBbsCannotTakeOrBlockIt) {
  if (geteuid() != 0) GTEST_SKIP() << "becoming another user (nobody) needs root";
  ScratchDir d;
  ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
  const std::string path = d.file("tarncon.lck");
  {
    InstanceLock first;  // the file is there, as after any console's run
    ASSERT_EQ(first.take(path, nullptr, nullptr), InstanceLock::Result::Taken);
  }
  EXPECT_EQ(take_in_child(path, 0, true), 3);  // cannot take it
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t squatter = fork();
  if (squatter == 0) {
    ::close(result[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      _exit(9);
    // Every way in: write a description, open for reading to hold a read
    // lock, create a file of its own there.
    const int w = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const int r = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (r >= 0) {
      struct flock fl {};
      fl.l_type = F_RDLCK;
      fl.l_whence = SEEK_SET;
      (void)::fcntl(r, F_OFD_SETLK, &fl);
    }
    const int c = ::open(d.file("other").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const char answer[3] = {w < 0 ? 'n' : 'W', r < 0 ? 'n' : 'R', c < 0 ? 'n' : 'C'};
    if (::write(result[1], answer, 3) != 3) _exit(8);
    ::close(result[1]);
    for (;;) ::pause();  // holds whatever it opened
  }
  ::close(result[1]);
  char answer[4] = {};
  pollfd p{result[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the squatter did not answer in 20 s";
  ASSERT_EQ(::read(result[0], answer, 3), 3);
  ::close(result[0]);
  EXPECT_STREQ(answer, "nnn");
  InstanceLock lock;
  std::string why;
  EXPECT_EQ(lock.take(path, nullptr, &why), InstanceLock::Result::Taken) << why;
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);
}

TEST(InstanceLock, HolderDescriptionsAreReadStrictly) {
  struct Case {
    const char* bytes;
    bool valid;
    LockHolder holder;
  };
  const Case cases[] = {
      {"1234 5678\n", true, {1234, 5678}},
      {"1 0\n", true, {1, 0}},
      {"1234 5678", false, {}},          // no line end
      {"1234 5678\n\n", false, {}},      // more than one line
      {"1234  5678\n", false, {}},
      {" 1234 5678\n", false, {}},
      {"0 5678\n", false, {}},           // no process has ID 0
      {"-5 5678\n", false, {}},
      {"99999999999 1\n", false, {}},    // beyond any process ID
      {"1234 99999999999999999999999\n", false, {}},
      {"1234\n", false, {}},
      {"", false, {}},
      {"12a4 5678\n", false, {}},
      {"034 367\n", false, {}},         // not as a holder writes it
      {"34 0367\n", false, {}},
      {"+34 367\n", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    LockHolder h;
    EXPECT_EQ(parse_lock_holder(c.bytes, h), c.valid);
    if (c.valid) {
      EXPECT_EQ(h, c.holder);
      EXPECT_EQ(lock_holder_text(h), c.bytes);
    }
  }
  EXPECT_EQ(lock_holder_text({getpid(), process_start_time(getpid())}), description_of(getpid()));
  EXPECT_EQ(process_start_time(0), 0u);
}

// The start time is the 22nd field of /proc/PID/stat, counted after the
// last ')', since a process name may hold blanks and parentheses.
TEST(InstanceLock, StartTimeFromTheStatLine) {
  const std::string after = " S 1 1234 1234 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 12345 678 9\n";
  struct Case {
    const char* what;
    std::string stat;
    std::uint64_t start;
  };
  const Case cases[] = {
      {"a plain name", "1234 (tarn)" + after, 987654},
      {"a name with blanks and parentheses", "1234 (a) (b c) d)" + after, 987654},
      {"an empty name", "1234 ()" + after, 987654},
      {"cut before the start time", "1234 (tarn) S 1 1234 1234 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0", 0},
      {"cut in its blank", "1234 (tarn) S 1 1234 1234 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 ", 0},
      {"no name", "1234 tarn" + after, 0},
      {"not a number there", "1234 (tarn) S 1 1234 1234 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 x 1\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(stat_start_time(c.stat), c.start);
  }
}

// Children released at one instant all try for the lock: exactly one takes
// it, and every other names that one (never a process that has ended or a
// number not yet written). The winner holds the lock until all have
// answered.
TEST(InstanceLock, SameInstantStartsNameTheWinner) {
  constexpr int kChildren = 8;
  ScratchDir d;
  const std::string path = d.file("tarncon.lck");
  int go[2], results[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(done), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      ::close(results[0]);
      ::close(done[1]);
      char c;
      if (::read(go[0], &c, 1) != 0) _exit(5);  // the end of the pipe is the start
      InstanceLock lock;
      long holder = 0;
      const InstanceLock::Result r = lock.take(path, &holder, nullptr);
      char line[32];
      const int n = std::snprintf(line, sizeof line, "%c %ld\n",
                                  r == InstanceLock::Result::Taken  ? 'T'
                                  : r == InstanceLock::Result::Held ? 'H'
                                                                    : 'F',
                                  r == InstanceLock::Result::Taken ? static_cast<long>(getpid()) : holder);
      if (::write(results[1], line, static_cast<std::size_t>(n)) != n) _exit(6);
      if (r == InstanceLock::Result::Taken && ::read(done[0], &c, 1) != 0) _exit(7);
      _exit(0);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(results[1]);
  ::close(done[0]);
  ::close(go[1]);  // all at once

  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::count(text.begin(), text.end(), '\n') < kChildren) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ASSERT_GT(left.count(), 0) << "not every child answered in 20 s: " << text;
    pollfd p{results[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    const ssize_t got = ::read(results[0], buf, sizeof buf);
    ASSERT_GT(got, 0) << "the children's answers ended early: " << text;
    text.append(buf, static_cast<std::size_t>(got));
  }
  ::close(done[1]);
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ::close(results[0]);

  long winner = 0;
  int taken = 0;
  std::vector<long> named;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line[0] == 'T') {
      ++taken;
      winner = std::stol(line.substr(2));
    } else {
      EXPECT_EQ(line[0], 'H') << text;
      named.push_back(std::stol(line.substr(2)));
    }
  }
  ASSERT_EQ(taken, 1) << text;
  for (long n : named) EXPECT_EQ(n, winner) << text;
}

// A program started while the lock is held does not keep it after we let go.
TEST(InstanceLock, StartedProgramsDoNotInheritIt) {
  ScratchDir d;
  const std::string path = d.file("tarncon.lck");
  InstanceLock lock;
  ASSERT_EQ(lock.take(path, nullptr, nullptr), InstanceLock::Result::Taken);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    ::close(ready[0]);
    ::dup2(ready[1], 1);
    execl("/bin/sh", "sh", "-c", "echo up; exec sleep 30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(ready[1]);
  char buf[4];
  ASSERT_EQ(read(ready[0], buf, 3), 3);  // the program runs
  ::close(ready[0]);
  lock.release();
  EXPECT_EQ(take_in_child(path, 0), 0);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace tarn::platform
