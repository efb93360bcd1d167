#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn::platform {

bool process_exists(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno != ESRCH;
}

namespace {

// The report a watching go-between sends when the program ended in time:
// the wait status, then the milliseconds from the fork to the end.
constexpr std::size_t kReportBytes = sizeof(std::int32_t) + sizeof(std::int64_t);

std::int64_t monotonic_ms() {
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The signals this program handles go back to their defaults, and none
// stays blocked, in a process that runs on its own.
void default_signals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGPIPE, SIGXFSZ, SIGCHLD}) ::sigaction(sig, &sa, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void close_from(int first, int fd_limit) {
  if (::close_range(static_cast<unsigned>(first), ~0u, 0) != 0) {
    for (int fd = first; fd < fd_limit; ++fd) ::close(fd);
  }
}

void write_errno(int fd, int err) {
  ssize_t w = ::write(fd, &err, sizeof err);
  (void)w;
}

// Runs in the grandchild, between fork and exec: only async-signal-safe calls.
// The caller keeps status_fd and output_fd at 3 or above.
[[noreturn]] void exec_grandchild(const char* program, char* const* argv, int status_fd, int output_fd,
                                  int fd_limit) {
  int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    ::dup2(devnull, 0);
    if (output_fd < 0) {
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
  }
  if (output_fd >= 0) {
    ::dup2(output_fd, 1);
    ::dup2(output_fd, 2);
  }
  if (status_fd != 3 && status_fd >= 0) {
    ::dup3(status_fd, 3, O_CLOEXEC);
    status_fd = 3;
  }
  // Nothing of this program's open files reaches the new program.
  close_from(status_fd >= 0 ? 4 : 3, fd_limit);
  default_signals();

  ::execv(program, argv);
  if (status_fd >= 0) write_errno(status_fd, errno);
  ::_exit(127);
}

// Runs in the go-between that watches the program (async-signal-safe calls
// only): it forks the program, lets the start's status pipe go so that the
// exec alone decides what it says, and waits up to watch_ms for the program
// to end. An end within that time is reported; otherwise the report closes
// without a word, the go-between ends and the program runs on without it.
[[noreturn]] void watch_grandchild(const char* program, char* const* argv, int status_fd, int output_fd,
                                   int report_fd, int watch_ms, int fd_limit) {
  default_signals();
  const std::int64_t started = monotonic_ms();
  const pid_t child = ::fork();
  if (child == 0) exec_grandchild(program, argv, status_fd, output_fd, fd_limit);
  if (child < 0) {
    write_errno(status_fd, errno);
    ::_exit(1);
  }
  // Only the report stays open here (at 3), not the terminal or the locks
  // of the program that started it.
  if (report_fd != 3) {
    ::dup3(report_fd, 3, O_CLOEXEC);
    report_fd = 3;
  }
  ::close_range(0, 2, 0);
  close_from(4, fd_limit);

  // The watch also ends when the console that reads the report is gone
  // (its end of the pipe closed): no one is left to tell, and a go-between
  // that outlived the console would stay behind in its service's control
  // group.
  const std::int64_t deadline = started + watch_ms;
  int wstatus = 0;
  pid_t got = 0;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  for (;;) {
    got = ::waitpid(child, &wstatus, WNOHANG);
    if (got != 0) break;
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) break;
    // Without process descriptors: a look every 10 ms.
    struct pollfd p[2] = {{report_fd, 0, 0}, {pidfd, POLLIN, 0}};
    const int ready = ::poll(p, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? static_cast<int>(left) : 10);
    if (ready > 0 && (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) ::_exit(0);
  }
  if (got == child) {
    unsigned char report[kReportBytes];
    const std::int32_t status = wstatus;
    const std::int64_t elapsed = monotonic_ms() - started;
    std::memcpy(report, &status, sizeof status);
    std::memcpy(report + sizeof status, &elapsed, sizeof elapsed);
    ssize_t w = ::write(report_fd, report, sizeof report);
    (void)w;
  }
  ::_exit(0);
}

// A descriptor moved to 3 or above, close-on-exec, so that the standard
// descriptors of a child can be set without overwriting it.
int above_standard(int fd) {
  if (fd < 0 || fd >= 3) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

}  // namespace

int spawn_detached(const std::string& program, const std::vector<std::string>& argv) {
  return spawn_detached(program, argv, StartOptions{}, nullptr);
}

// The process is started through a short-lived child: the child makes itself
// a session leader (no controlling terminal, so this program's terminal and
// its ending do not reach the new process), forks the grandchild that runs
// the program (or, with a watch, the go-between that forks it) and exits at
// once. This process reaps the child, so no zombie of ours is left, and the
// program is never a child of this process.
// A close-on-exec pipe tells whether the exec succeeded: it reaches end of
// file when it did, and carries the exec's errno when it did not.
int spawn_detached(const std::string& program, const std::vector<std::string>& argv, const StartOptions& options,
                   int* end_report) {
  if (end_report != nullptr) *end_report = -1;
  if (program.empty()) return ENOENT;
  if (::access(program.c_str(), X_OK) != 0) return errno;
  const bool watch = options.watch_ms > 0 && end_report != nullptr;

  // Everything the children need is prepared before fork: no allocation there.
  std::vector<char*> args;
  args.reserve(argv.size() + 2);
  if (argv.empty()) args.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int fd_limit = 1024;
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
      rl.rlim_cur < 65536) {
    fd_limit = static_cast<int>(rl.rlim_cur);
  }

  int output = -1;
  if (options.output_fd >= 0) {
    output = ::fcntl(options.output_fd, F_DUPFD_CLOEXEC, 3);
    if (output < 0) return errno;
  }
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) {
    const int err = errno;
    if (output >= 0) ::close(output);
    return err;
  }
  status[1] = above_standard(status[1]);
  int report[2] = {-1, -1};
  if (watch && ::pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    for (int fd : {output, status[0], status[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return err;
  }
  const int watch_ms = options.watch_ms;

  pid_t child = ::fork();
  if (child < 0) {
    const int fork_error = errno;
    for (int fd : {output, status[0], status[1], report[0], report[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return fork_error;
  }
  if (child == 0) {
    ::close(status[0]);
    if (report[0] >= 0) ::close(report[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      if (watch) watch_grandchild(program.c_str(), args.data(), status[1], output, report[1], watch_ms, fd_limit);
      exec_grandchild(program.c_str(), args.data(), status[1], output, fd_limit);
    }
    if (grandchild < 0) {
      write_errno(status[1], errno);
      ::_exit(1);
    }
    ::_exit(0);
  }

  ::close(status[1]);
  if (output >= 0) ::close(output);
  if (report[1] >= 0) ::close(report[1]);
  int wstatus = 0;
  pid_t r;
  do {
    r = ::waitpid(child, &wstatus, 0);
  } while (r < 0 && errno == EINTR);

  int err = 0;
  ssize_t got;
  do {
    got = ::read(status[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  const int read_error = errno;
  ::close(status[0]);
  int result = 0;
  if (got < 0) {
    result = read_error;
  } else if (got != 0) {
    result = got == sizeof err && err != 0 ? err : EIO;  // an errno arrived
  } else if (r >= 0 && !(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)) {
    // A child that could not be reaped (SIGCHLD ignored elsewhere) still
    // told its result through the pipe.
    result = ECHILD;
  }
  if (report[0] >= 0) {
    if (result == 0 && ::fcntl(report[0], F_SETFL, O_NONBLOCK) == 0) {
      *end_report = report[0];
    } else {
      ::close(report[0]);
    }
  }
  return result;
}

StartEnd read_start_end(int end_report, int& wait_status, std::int64_t& elapsed_ms) {
  if (end_report < 0) return StartEnd::RanOn;
  unsigned char report[kReportBytes];
  ssize_t got;
  do {
    got = ::read(end_report, report, sizeof report);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return StartEnd::Pending;
  // One write of a few bytes arrives whole; anything else is no report.
  if (got != static_cast<ssize_t>(sizeof report)) return StartEnd::RanOn;
  std::int32_t status = 0;
  std::memcpy(&status, report, sizeof status);
  std::memcpy(&elapsed_ms, report + sizeof status, sizeof elapsed_ms);
  wait_status = status;
  return StartEnd::Ended;
}

int open_output_file(const std::string& path, int& fd) {
  fd = -1;
  // Non-blocking, so that a FIFO at the name cannot hold the open up.
  int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                 0644);
  if (f < 0) return errno;
  struct stat st {};
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno != 0 && !S_ISREG(st.st_mode) ? EINVAL : errno;
    ::close(f);
    return err == 0 ? EINVAL : err;
  }
  // Emptied only once it is known to be a plain file.
  if (::ftruncate(f, 0) != 0 || ::fcntl(f, F_SETFL, O_APPEND) != 0) {
    const int err = errno;
    ::close(f);
    return err;
  }
  fd = above_standard(f);
  return fd < 0 ? EMFILE : 0;
}

double boot_time_now() {
  struct timespec real {}, boot {};
  ::clock_gettime(CLOCK_REALTIME, &real);
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  return static_cast<double>(real.tv_sec - boot.tv_sec) + static_cast<double>(real.tv_nsec - boot.tv_nsec) / 1e9;
}

bool parse_stat_start_ticks(std::string_view stat, std::uint64_t& ticks) {
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return false;
  // After the name: the state (field 3) and the fields after it, one blank
  // apart; the start time is field 22.
  std::size_t pos = name_end + 1;
  for (int field = 3; field <= 22; ++field) {
    while (pos < stat.size() && stat[pos] == ' ') ++pos;
    const std::size_t begin = pos;
    while (pos < stat.size() && stat[pos] != ' ' && stat[pos] != '\n') ++pos;
    if (pos == begin) return false;
    if (field < 22) continue;
    std::uint64_t value = 0;
    for (std::size_t i = begin; i < pos; ++i) {
      const char c = stat[i];
      if (c < '0' || c > '9') return false;
      if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return false;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    ticks = value;
    return true;
  }
  return false;
}

bool process_start_since_boot(long pid, double& seconds) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The name is at most 16 bytes (64 for kernel threads): the start time
  // lies well within this.
  char text[1024];
  std::size_t have = 0;
  for (;;) {
    const ssize_t got = ::read(fd, text + have, sizeof text - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
    if (have == sizeof text) break;
  }
  ::close(fd);
  std::uint64_t ticks = 0;
  if (!parse_stat_start_ticks(std::string_view(text, have), ticks)) return false;
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (hz <= 0) return false;
  seconds = static_cast<double>(ticks) / static_cast<double>(hz);
  return true;
}

int run_and_wait(const std::string& program, const std::vector<std::string>& argv, int timeout_ms,
                 std::string& output) {
  output.clear();
  if (::access(program.c_str(), X_OK) != 0) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  if (args.empty()) args.push_back(const_cast<char*>(program.c_str()));
  args.push_back(nullptr);
  int fd_limit = 1024;
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 65536) {
    fd_limit = static_cast<int>(rl.rlim_cur);
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  out[1] = above_standard(out[1]);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return -1;
  }
  if (child == 0) {
    // No status pipe: an exec that fails ends the child with 127.
    exec_grandchild(program.c_str(), args.data(), -1, out[1], fd_limit);
  }
  ::close(out[1]);
  const std::int64_t deadline = monotonic_ms() + timeout_ms;
  char buf[512];
  for (;;) {
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) break;
    struct pollfd p {out[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t got = ::read(out[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the child and whatever it started let the pipe go
    if (output.size() < 4096) output.append(buf, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int wstatus = 0;
  pid_t r = ::waitpid(child, &wstatus, WNOHANG);
  if (r == 0) {
    // Still running at the deadline, or holding no output open: a last
    // moment, then the end.
    for (int i = 0; i < 50 && r == 0 && monotonic_ms() < deadline; ++i) {
      struct timespec pause {0, 10 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
      r = ::waitpid(child, &wstatus, WNOHANG);
    }
    if (r == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &wstatus, 0);
      return -1;
    }
  }
  if (r != child || !WIFEXITED(wstatus)) return -1;
  return WEXITSTATUS(wstatus);
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return {};
  const std::string_view entries(path);
  std::size_t pos = 0;
  while (pos <= entries.size()) {
    std::size_t end = entries.find(':', pos);
    if (end == std::string_view::npos) end = entries.size();
    const std::string_view dir = entries.substr(pos, end - pos);
    pos = end + 1;
    // A relative entry would make the program depend on the current directory.
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

std::vector<std::string> split_command_line(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n) {
    char c = line[i];
    if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
      if (in_word) {
        words.push_back(word);
        word.clear();
        in_word = false;
      }
      ++i;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      std::size_t j = i;
      while (j < n && line[j] == '\\') ++j;
      std::size_t run = j - i;
      if (j < n && line[j] == '"') {
        word.append(run / 2, '\\');
        if (run % 2 == 1) {
          word += '"';
          ++j;  // the quote is taken as a character
        }
      } else {
        word.append(run, '\\');
      }
      i = j;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      ++i;
      continue;
    }
    word += c;
    ++i;
  }
  if (in_word) words.push_back(word);
  return words;
}

}  // namespace tarn::platform
