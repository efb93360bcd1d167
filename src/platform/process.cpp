#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <sys/resource.h>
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

// Runs in the grandchild, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_grandchild(const char* program, char* const* argv, int status_fd,
                                  int fd_limit) {
  int devnull = ::open("/dev/null", O_RDWR);
  if (status_fd < 3) status_fd = ::fcntl(status_fd, F_DUPFD_CLOEXEC, 3);
  if (devnull >= 0) {
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
  }
  if (status_fd != 3 && status_fd >= 0) {
    ::dup3(status_fd, 3, O_CLOEXEC);
    status_fd = 3;
  }
  // Nothing of this program's open files reaches the new program.
  if (::close_range(4, ~0u, 0) != 0) {
    for (int fd = 4; fd < fd_limit; ++fd) ::close(fd);
  }

  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGPIPE, SIGXFSZ, SIGCHLD}) ::sigaction(sig, &sa, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execv(program, argv);
  int err = errno;
  if (status_fd >= 0) {
    ssize_t w = ::write(status_fd, &err, sizeof err);
    (void)w;
  }
  ::_exit(127);
}

}  // namespace

// The process is started through a short-lived child: the child makes itself
// a session leader (no controlling terminal, so this program's terminal and
// its ending do not reach the new process), forks the grandchild that runs
// the program and exits at once. This process reaps the child, so no zombie
// of ours is left, and the grandchild is never a child of this process.
// A close-on-exec pipe tells whether the exec succeeded: it reaches end of
// file when it did, and carries the exec's errno when it did not.
int spawn_detached(const std::string& program, const std::vector<std::string>& argv) {
  if (program.empty()) return ENOENT;
  if (::access(program.c_str(), X_OK) != 0) return errno;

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

  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) return errno;

  pid_t child = ::fork();
  if (child < 0) {
    const int fork_error = errno;
    ::close(status[0]);
    ::close(status[1]);
    return fork_error;
  }
  if (child == 0) {
    ::close(status[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) exec_grandchild(program.c_str(), args.data(), status[1], fd_limit);
    if (grandchild < 0) {
      int err = errno;
      ssize_t w = ::write(status[1], &err, sizeof err);
      (void)w;
      ::_exit(1);
    }
    ::_exit(0);
  }

  ::close(status[1]);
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
  if (got < 0) return read_error;
  if (got != 0) return got == sizeof err && err != 0 ? err : EIO;  // an errno arrived
  // A child that could not be reaped (SIGCHLD ignored elsewhere) still told
  // its result through the pipe.
  if (r < 0 || (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)) return 0;
  return ECHILD;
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
