#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/scratch_dir.h"

namespace tarn::platform {
namespace {

using testing::get_bytes;
using testing::put_bytes;
using testing::ScratchDir;

struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

TEST(SplitCommandLine, WordsQuotesAndBackslashes) {
  const SplitCase cases[] = {
      {"cmd.exe /c node.cmd 3", {"cmd.exe", "/c", "node.cmd", "3"}},
      {"  lead  and   trail  ", {"lead", "and", "trail"}},
      {"a\tb\nc", {"a", "b", "c"}},
      {"a\rb", {"a\rb"}},
      {"", {}},
      {" \t\n", {}},
      {"run \"C:\\Program Files\\bbbs.exe\" -n 2",
       {"run", "C:\\Program Files\\bbbs.exe", "-n", "2"}},
      {"x\" in \"side", {"x in side"}},
      {"\"tab\tand\nlf\"", {"tab\tand\nlf"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"open to the end", {"open to the end"}},
      // A quote inside a quoted stretch ends it.
      {"\"a\"\"b\"", {"ab"}},
      {"\"a\"\" b\"", {"a b"}},
      // 2k backslashes before a quote: k backslashes, the quote acts.
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"\\\\\\\\\"x\"", {"\\\\x"}},
      // 2k+1: k backslashes and a literal quote.
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\\\"b c", {"a\\\"b", "c"}},
      {"\"in \\\" quotes\"", {"in \" quotes"}},
      // Backslashes not before a quote are ordinary.
      {"C:\\dir\\\\sub\\ x", {"C:\\dir\\\\sub\\", "x"}},
      {"end\\\\", {"end\\\\"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(split_command_line(c.line), c.words) << "line: [" << c.line << "]";
  }
}

TEST(ProcessExists, ProbesOnlyRealIds) {
  EXPECT_TRUE(process_exists(::getpid()));
  EXPECT_TRUE(process_exists(1));  // init: exists even where the probe is refused
  EXPECT_FALSE(process_exists(0));
  EXPECT_FALSE(process_exists(-1));
  EXPECT_FALSE(process_exists(1L << 40));  // no such ID can exist

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(process_exists(child));
}

// A process of another user: the probe is refused (EPERM), and that still
// means the process is there. The tests run as root, which may probe every
// process, so a child gives up its rights and probes this one.
TEST(ProcessExists, AProcessWeMayNotSignalStillExists) {
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(3);
    }
    if (::kill(parent, 0) == 0 || errno != EPERM) ::_exit(4);
    ::_exit(process_exists(parent) ? 0 : 1);
  }
  int status = 0;
  pid_t got = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((got = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (got != child) ::kill(child, SIGKILL);
  ASSERT_EQ(got, child) << "the probing child did not end within 30 s";
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "the child could not give up its rights";
  ASSERT_NE(WEXITSTATUS(status), 4) << "the probe of another user's process was not refused";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a refused probe was taken for a missing process";
}

std::string wait_for_file(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    if (std::filesystem::exists(path)) return get_bytes(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

TEST(SpawnDetached, RunsTheProgramOutsideThisProcessAndSession) {
  ScratchDir dir;
  const std::string marker = dir.file("marker");
  // A descriptor without close-on-exec must not reach the program.
  int leak = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 0);
  ASSERT_EQ(::dup2(leak, 57), 57);
  ::close(leak);

  const std::string script =
      "{ echo \"$PPID\"; cut -d' ' -f6 /proc/$$/stat; echo \"$0\"; "
      "tr '\\0' '|' < /proc/$$/cmdline; echo; "
      "readlink /proc/$$/fd/0; readlink /proc/$$/fd/2; "
      "if [ -e /proc/$$/fd/57 ]; then echo open; else echo closed; fi; } > \"$1.tmp\" "
      "&& mv \"$1.tmp\" \"$1\"";
  ASSERT_EQ(spawn_detached("/bin/sh", {"dummy-name", "-c", script, "two words", marker}), 0);
  ::close(57);

  std::istringstream out(wait_for_file(marker));
  std::vector<std::string> lines;
  for (std::string l; std::getline(out, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[0], std::to_string(::getpid()));  // parent is not us
  EXPECT_NE(lines[1], std::to_string(::getsid(0)));  // a session of its own
  EXPECT_EQ(lines[2], "two words");
  EXPECT_EQ(lines[3].rfind("dummy-name|-c|", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "/dev/null");
  EXPECT_EQ(lines[5], "/dev/null");
  EXPECT_EQ(lines[6], "closed");

  // The go-between child was reaped and the program is no child of ours.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(SpawnDetached, ReportsProgramsThatCannotRun) {
  ScratchDir dir;
  const std::string plain = dir.file("not-executable");
  put_bytes(plain, "#!/bin/sh\n");
  ::chmod(plain.c_str(), 0644);
  const std::string bad_format = dir.file("bad-format");
  put_bytes(bad_format, std::string("\x7f" "ELF garbage", 12));
  ::chmod(bad_format.c_str(), 0755);

  struct Case {
    std::string program;
    int error;  // the reason that comes back
  };
  const Case cases[] = {
      {"", ENOENT},
      {dir.file("missing"), ENOENT},
      {plain, EACCES},
      {dir.dir(), EACCES},
      // Passes the access check, fails in exec: the failure comes back
      // through the status pipe.
      {bad_format, ENOEXEC},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spawn_detached(c.program, {"name"}), c.error) << c.program << ": " << std::strerror(c.error);
  }
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace tarn::platform
