/*
 * Starts real shell commands under supervision and polls each one until it has ended, comparing
 * the kind of end and its value with what the command was written to do. The polling tests share
 * one helper, which bounds the wait so that a hung command fails the test. The last test needs no
 * process and checks how a program name is resolved against a search path.
 */
#include "platform/supervised.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace tarn::platform {
namespace {

// Polls until the run ends, within ten seconds.
RunResult wait_end(Supervised& run) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const RunResult r = poll_supervised(run);
    if (r.end != RunEnd::Running) return r;
    // Checked after the poll, so a run that has ended is reported even past the deadline. At the
    // deadline the caller still gets Running, and its own checks fail as well.
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the supervised command did not end within 10 s";
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(Supervised, HowACommandEnds) {
  testutil::TempDir tmp;
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> argv;
    RunEnd end;
    // Its meaning depends on the end: exit status, signal number, errno, or the limit of 200
    // passed to start.
    int value;
  };
  const Case cases[] = {
      {"a status", "/bin/sh", {"sh", "-c", "exit 3"}, RunEnd::Exited, 3},
      {"success", "/bin/sh", {"sh", "-c", "true"}, RunEnd::Exited, 0},
      {"a signal", "/bin/sh", {"sh", "-c", "kill -9 $$"}, RunEnd::Signalled, 9},
      {"a program that is not there", tmp.file("none"), {"none"}, RunEnd::NotRun, ENOENT},
      {"too long", "/bin/sh", {"sh", "-c", "sleep 30"}, RunEnd::TimedOut, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Supervised run;
    // Start returns 0 even for the missing program; ENOENT arrives through the poll, as NotRun.
    ASSERT_EQ(start_supervised(c.program, c.argv, {"PATH=/usr/bin:/bin"}, "", 200, run), 0);
    const RunResult r = wait_end(run);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(run.pid, -1);
  }
}

// The command gets exactly the environment given and the input on its
// standard input.
TEST(Supervised, EnvironmentAndInput) {
  testutil::TempDir tmp;
  const std::string out = tmp.file("out");
  Supervised run;
  ASSERT_EQ(start_supervised("/bin/sh", {"sh", "-c", "{ env | sort; cat; } > " + out}, {"A=1", "B=two words"},
                             "the line\n", 5000, run),
            0);
  const RunResult r = wait_end(run);
  EXPECT_EQ(r.end, RunEnd::Exited);
  const std::string got = testutil::read_file(out);
  // Searched for, not compared whole, because a shell may add variables such as PWD.
  EXPECT_NE(got.find("A=1\nB=two words\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("HOME="), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 9), "the line\n");
}

TEST(Supervised, FindsAProgramAlongPath) {
  EXPECT_EQ(find_program("sh", "/no/such:/bin"), "/bin/sh");
  EXPECT_EQ(find_program("sh", "::/no/such"), "");  // an empty entry is not the current directory
  EXPECT_EQ(find_program("/bin/sh", ""), "/bin/sh");
  EXPECT_EQ(find_program("/no/such/prog", "/bin"), "");
  EXPECT_EQ(find_program("", "/bin"), "");
}

}  // namespace
}  // namespace tarn::platform
