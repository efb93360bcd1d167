#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace tarn::platform {
namespace {

// A key of this test process alone, so that parallel runs do not meet.
std::string own_key(const char* what) { return "/test/" + std::to_string(getpid()) + "/" + what; }

// What a take in a forked child gives: 0 taken, 1 held by `expected_holder`,
// 2 held by another, 3 failed.
int take_in_child(const std::string& key, long expected_holder) {
  pid_t child = fork();
  if (child == 0) {
    InstanceLock lock;
    long holder = -1;
    switch (lock.take(key, &holder)) {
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

TEST(InstanceLock, OneHolderAtATimeNamedByItsProcessId) {
  const std::string key = own_key("one");
  InstanceLock lock;
  long holder = -1;
  ASSERT_EQ(lock.take(key, &holder), InstanceLock::Result::Taken);
  EXPECT_EQ(holder, 0);
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(take_in_child(key, getpid()), 1);
  EXPECT_EQ(take_in_child(own_key("another"), 0), 0);  // another key is another lock
  lock.release();
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(take_in_child(key, 0), 0);
}

TEST(InstanceLock, NamesFitTheAbstractNamespaceAndKeepKeysApart) {
  const std::string long_a(300, 'a');
  std::string long_b = long_a;
  long_b[150] = 'b';
  struct Case {
    std::string key;
    std::string name;  // empty: a hashed name
  };
  const Case cases[] = {
      {"/srv/bbs", "tarn2:/srv/bbs"},
      {"", "tarn2:"},
      {std::string(101, 'x'), "tarn2:" + std::string(101, 'x')},  // just fits
      {std::string(102, 'x'), ""},
      {long_a, ""},
      {long_b, ""},
  };
  std::set<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.size());
    const std::string name = instance_lock_name(c.key);
    EXPECT_LE(name.size(), 107u);
    if (!c.name.empty()) {
      EXPECT_EQ(name, c.name);
    } else {
      EXPECT_EQ(name.rfind("tarn2:#", 0), 0u) << name;
      EXPECT_EQ(name.size(), 7u + 16u) << name;
    }
    EXPECT_EQ(instance_lock_name(c.key), name);  // the same every time
    names.insert(name);
  }
  EXPECT_EQ(names.size(), std::size(cases));
}

// Children released at one instant all try for the lock: exactly one takes
// it, and every other names that one (never a process that has ended or a
// number not yet written). The winner holds the lock until all have
// answered.
TEST(InstanceLock, SameInstantStartsNameTheWinner) {
  constexpr int kChildren = 8;
  const std::string key = own_key("race");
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
      const InstanceLock::Result r = lock.take(key, &holder);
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
  const std::string key = own_key("inherit");
  InstanceLock lock;
  ASSERT_EQ(lock.take(key, nullptr), InstanceLock::Result::Taken);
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
  EXPECT_EQ(take_in_child(key, 0), 0);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace tarn::platform
