#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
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

// The file's bytes once they end a line: a shell's `echo > file` is seen
// empty between the create and the write. Empty after 10 s without.
std::string wait_for_file(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    const std::string bytes = get_bytes(path);
    if (!bytes.empty() && bytes.back() == '\n') return bytes;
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
  EXPECT_TRUE(testutil::no_child_left());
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
  EXPECT_TRUE(testutil::no_child_left());
}

// Waits up to 20 s for the report of a watched start to become readable.
bool report_ready(int fd) {
  struct pollfd p {fd, POLLIN, 0};
  return ::poll(&p, 1, 20000) == 1;
}

// Starts `sh -c script` with `arg` as its $1, watched for `watch_ms`, its
// output to `output_fd` (-1: /dev/null): spawn_detached's result, and the
// report in `report`.
int start_watched_sh(const std::string& script, const std::string& arg, int watch_ms, int& report,
                     int output_fd = -1) {
  StartOptions options;
  options.output_fd = output_fd;
  options.watch_ms = watch_ms;
  return spawn_detached("/bin/sh", {"sh", "-c", script, "sh", arg}, options, &report);
}

// The go-between stays the program's parent for the watch and tells its end
// with the status: an exit, a signal, or nothing when it ran past the watch.
// The program's output goes to the file it is given.
TEST(SpawnDetached, AWatchedStartTellsAnEarlyEnd) {
  struct Case {
    const char* what;
    std::string script;  // $1: a file for the program's process ID
    int watch_ms;
    StartEnd end;
    bool exited;
    int code;  // exit status or signal
    std::string output;
  };
  const Case cases[] = {
      {"an exit with a status", "echo out; echo err >&2; exit 3", 10000, StartEnd::Ended, true, 3, "out\nerr\n"},
      {"killed by a signal", "echo going; kill -9 $$", 10000, StartEnd::Ended, false, SIGKILL, "going\n"},
      {"a program that outlives the watch", "echo $$ > \"$1\"; echo up; exec sleep 30", 200, StartEnd::RanOn,
       true, 0, "up\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string out_path = dir.file("out");
    put_bytes(out_path, "an earlier start's output");
    int out = -1;
    ASSERT_EQ(open_output_file(out_path, out), 0);
    int report = -1;
    const std::string pid_file = dir.file("pid");
    ASSERT_EQ(start_watched_sh(c.script, pid_file, c.watch_ms, report, out), 0);
    ::close(out);
    ASSERT_GE(report, 0);
    EXPECT_EQ(::fcntl(report, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ASSERT_TRUE(report_ready(report)) << "no report within 20 s";
    int status = -1;
    std::int64_t elapsed = -1;
    EXPECT_EQ(read_start_end(report, status, elapsed), c.end);
    ::close(report);
    if (c.end == StartEnd::Ended) {
      EXPECT_EQ(WIFEXITED(status), c.exited);
      EXPECT_EQ(c.exited ? WEXITSTATUS(status) : WTERMSIG(status), c.code);
      EXPECT_GE(elapsed, 0);
      EXPECT_LT(elapsed, c.watch_ms);
      EXPECT_EQ(get_bytes(out_path), c.output);
    } else {
      // Still running: its output is there already, and it is ended here.
      const std::string pid = wait_for_file(pid_file);
      ASSERT_FALSE(pid.empty());
      const pid_t program = static_cast<pid_t>(std::stol(pid));
      EXPECT_TRUE(process_exists(program));
      ::kill(program, SIGKILL);
      for (int i = 0; i < 100 && get_bytes(out_path) != c.output; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_EQ(get_bytes(out_path), c.output);
    }
  }
  // Neither the go-between nor the program is a child of ours.
  EXPECT_TRUE(testutil::no_child_left());
}

// Until the program ends the report has nothing to say; a program that
// cannot be run gives no report at all, only its errno.
TEST(SpawnDetached, AWatchedStartIsPendingUntilItsEnd) {
  ScratchDir dir;
  const std::string go = dir.file("go");
  int report = -1;
  // The program waits for the test's word, at most 20 s.
  const std::string script = "i=0; while [ ! -e \"$1\" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done; exit 7";
  ASSERT_EQ(start_watched_sh(script, go, 20000, report), 0);
  ASSERT_GE(report, 0);
  int status = 0;
  std::int64_t elapsed = 0;
  EXPECT_EQ(read_start_end(report, status, elapsed), StartEnd::Pending);
  put_bytes(go, "");
  ASSERT_TRUE(report_ready(report)) << "no report within 20 s";
  EXPECT_EQ(read_start_end(report, status, elapsed), StartEnd::Ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  ::close(report);

  StartOptions options;
  options.watch_ms = 20000;
  int none = 5;
  EXPECT_EQ(spawn_detached(dir.file("missing"), {"x"}, options, &none), ENOENT);
  EXPECT_EQ(none, -1);
}

// True once process `pid` has ended (gone, or a zombie that its parent has
// yet to reap); waits at most 10 s.
bool ends_within_10_s(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    const std::string stat = get_bytes("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    if (stat.empty() || (paren != std::string::npos && stat.compare(paren + 1, 3, " Z ") == 0)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The go-between ends when the console that would read its report closes
// it (the console ended): it never outlives the console in the console's
// control group. The program runs on.
TEST(SpawnDetached, TheGoBetweenEndsWithItsReader) {
  ScratchDir dir;
  const std::string pids = dir.file("pids");
  int report = -1;
  ASSERT_EQ(start_watched_sh("echo $PPID $$ > \"$1\"; exec sleep 30", pids, 60000, report), 0);
  ASSERT_GE(report, 0);
  std::istringstream in(wait_for_file(pids));
  long go_between = 0, program = 0;
  ASSERT_TRUE(in >> go_between >> program) << "no process IDs within the wait";
  // While the report is open the go-between waits for the program.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string stat = get_bytes("/proc/" + std::to_string(go_between) + "/stat");
  ASSERT_FALSE(stat.empty()) << "the go-between ended with its reader still there";
  EXPECT_EQ(stat.find(") Z "), std::string::npos) << stat;
  ::close(report);
  EXPECT_TRUE(ends_within_10_s(static_cast<pid_t>(go_between))) << "the go-between outlived its reader";
  EXPECT_TRUE(process_exists(static_cast<pid_t>(program)));
  ::kill(static_cast<pid_t>(program), SIGKILL);
}

// The output file: emptied at each open, written at its end, and never a
// link, a FIFO (which would hold the open up) or a directory.
TEST(OpenOutputFile, OnlyAPlainFileEmptied) {
  ScratchDir dir;
  const std::string plain = dir.file("plain");
  put_bytes(plain, "old output");
  const std::string target = dir.file("target");
  put_bytes(target, "kept");
  ASSERT_EQ(::symlink(target.c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ::mkdir(dir.file("dir").c_str(), 0755);
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {plain, 0},
      {dir.file("new"), 0},
      {dir.file("link"), ELOOP},
      {dir.file("fifo"), ENXIO},  // no reader: refused at once, never waited on
      {dir.file("dir"), EISDIR},
      {dir.file("missing-dir/out"), ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int fd = -1;
    EXPECT_EQ(open_output_file(c.path, fd), c.error) << std::strerror(c.error);
    if (c.error != 0) {
      EXPECT_EQ(fd, -1);
      continue;
    }
    ASSERT_GE(fd, 3);
    EXPECT_EQ(get_bytes(c.path), "");
    ASSERT_EQ(::write(fd, "a", 1), 1);
    // Cut by someone else, the next write still goes to the end, not to a
    // hole at the old position.
    ASSERT_EQ(::truncate(c.path.c_str(), 0), 0);
    ASSERT_EQ(::write(fd, "b", 1), 1);
    ::close(fd);
    EXPECT_EQ(get_bytes(c.path), "b");
  }
  EXPECT_EQ(get_bytes(target), "kept");
}

TEST(ParseStatStartTicks, TheTwentySecondField) {
  // Fields 3 to 21, then the start time and two more.
  const std::string middle = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 ";
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    std::uint64_t ticks;
  };
  const Case cases[] = {
      {"a plain name", "1234 (bash)" + middle + "98765 4096 300\n", true, 98765},
      {"a name with blanks and parentheses", "1234 (a) (b c)" + middle + "42 0 0", true, 42},
      {"a name that looks like fields", "77 (x 1 2 3 4)" + middle + "7 1 1", true, 7},
      {"the start time is the last field", "1 (init)" + middle + "5", true, 5},
      {"too few fields", "1 (init) S 1 2 3", false, 0},
      {"no name", "1 init" + middle + "5", false, 0},
      {"not a number", "1 (x)" + middle + "12a 0", false, 0},
      {"beyond 64 bits", "1 (x)" + middle + "99999999999999999999 0", false, 0},
      {"empty", "", false, 0},
  };
  for (const Case& c : cases) {
    std::uint64_t ticks = 0;
    EXPECT_EQ(parse_stat_start_ticks(c.text, ticks), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(ticks, c.ticks) << c.what;
    }
  }
}

// A child started now started after this process, a moment before the clock
// since boot stands now; the boot time plus it is close to the calendar time.
TEST(ProcessStartSinceBoot, ReadsTheStartOfALiveProcess) {
  double own = 0;
  ASSERT_TRUE(process_start_since_boot(::getpid(), own));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;) ::pause();
  }
  double started = 0;
  const bool read = process_start_since_boot(child, started);
  struct timespec boot {};
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  const double now_since_boot = static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9;
  const double calendar_start = boot_time_now() + started;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(read);
  EXPECT_GE(started, own);
  EXPECT_LE(started, now_since_boot + 0.02);
  EXPECT_NEAR(calendar_start, static_cast<double>(::time(nullptr)), 5.0);
  EXPECT_FALSE(process_start_since_boot(child, started));  // gone
  EXPECT_FALSE(process_start_since_boot(0, started));
}

TEST(FindProgram, OnlyExecutablesInAbsoluteEntries) {
  ScratchDir first, second, relative;
  put_bytes(first.file("tool"), "not executable");
  ::chmod(first.file("tool").c_str(), 0644);
  put_bytes(second.file("tool"), "#!/bin/sh\n");
  ::chmod(second.file("tool").c_str(), 0755);
  ::mkdir(first.file("dir-tool").c_str(), 0755);
  const char* old = std::getenv("PATH");
  const std::string saved = old != nullptr ? old : "";
  struct Case {
    std::string path;
    std::string name;
    std::string found;
  };
  const Case cases[] = {
      {first.path() + ":" + second.path(), "tool", second.file("tool")},
      {"relative:" + first.path() + "/:" + second.path() + "/", "tool", second.file("tool")},
      {first.path(), "tool", ""},
      {first.path(), "dir-tool", ""},
      {second.path(), "missing", ""},
      {second.path(), "/bin/sh", ""},
      {"", "tool", ""},
  };
  for (const Case& c : cases) {
    ::setenv("PATH", c.path.c_str(), 1);
    EXPECT_EQ(find_program(c.name), c.found) << c.path << " " << c.name;
  }
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace tarn::platform
