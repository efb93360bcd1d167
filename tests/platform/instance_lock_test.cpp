#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "scratch_dir.h"

namespace tarn::platform {
namespace {

using testing::ScratchDir;

// What a take in a forked child gives: 0 taken, 1 held by `expected_holder`,
// 2 held by another, 3 failed.
int take_in_child(const std::string& path, long expected_holder) {
  pid_t child = fork();
  if (child == 0) {
    InstanceLock lock;
    long holder = -1;
    switch (lock.take(path, &holder)) {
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

TEST(InstanceLock, OneHolderAtATimeNamedInTheFile) {
  ScratchDir d;
  const std::string path = d.file("tarn.lck");
  InstanceLock lock;
  long holder = -1;
  ASSERT_EQ(lock.take(path, &holder), InstanceLock::Result::Taken);
  EXPECT_EQ(holder, 0);
  EXPECT_EQ(testing::get_bytes(path), std::to_string(getpid()) + "\n");
  EXPECT_EQ(take_in_child(path, getpid()), 1);
  lock.release();
  EXPECT_EQ(take_in_child(path, 0), 0);
}

TEST(InstanceLock, AStaleFileFromAnEndedHolderIsTakenOver) {
  ScratchDir d;
  const std::string path = d.file("tarn.lck");
  testing::put_bytes(path, "999999\nold text that is longer\n");
  InstanceLock lock;
  long holder = -1;
  ASSERT_EQ(lock.take(path, &holder), InstanceLock::Result::Taken);
  EXPECT_EQ(testing::get_bytes(path), std::to_string(getpid()) + "\n");
}

TEST(InstanceLock, ALinkAtTheNameIsRefused) {
  ScratchDir d;
  const std::string target = d.file("elsewhere");
  std::filesystem::create_symlink(target, d.file("tarn.lck"));
  InstanceLock lock;
  EXPECT_EQ(lock.take(d.file("tarn.lck"), nullptr), InstanceLock::Result::Failed);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(lock.held());
}

// A program started while the lock is held does not keep it after we let go.
TEST(InstanceLock, StartedProgramsDoNotInheritIt) {
  ScratchDir d;
  const std::string path = d.file("tarn.lck");
  InstanceLock lock;
  ASSERT_EQ(lock.take(path, nullptr), InstanceLock::Result::Taken);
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
