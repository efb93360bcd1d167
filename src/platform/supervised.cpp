#include "platform/supervised.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace tarn::platform {
namespace {

// What the supervisor tells at its end.
struct Report {
  int end;
  int value;
};

long monotonic_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t w = ::write(fd, p, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    size -= static_cast<std::size_t>(w);
  }
}

// The command itself, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_command(const char* program, char* const* argv, char* const* envp, int input_fd,
                               int error_fd) {
  ::setpgid(0, 0);
  const int devnull = ::open("/dev/null", O_RDWR);
  ::dup2(input_fd, 0);
  if (devnull >= 0) {
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
  }
  if (error_fd != 3 && ::dup3(error_fd, 3, O_CLOEXEC) < 0) ::_exit(127);
  ::close_range(4, ~0u, 0);
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &sa, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, argv, envp);
  const int err = errno;
  write_all(3, &err, sizeof err);
  ::_exit(127);
}

// The supervisor: starts the command, hands it its input, waits for it
// within the limit, and tells how it ended. Async-signal-safe calls only.
[[noreturn]] void supervise(const char* program, char* const* argv, char* const* envp, const char* input,
                            std::size_t input_size, int limit_ms, int report_fd) {
  ::setsid();
  // Nothing of this program stays open in the supervisor, which may outlive
  // it (the one-console lock among them); the terminal is not its.
  if (report_fd > 3) ::close_range(3, static_cast<unsigned>(report_fd - 1), 0);
  ::close_range(static_cast<unsigned>(report_fd + 1), ~0u, 0);
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull >= 0) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(devnull, fd);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  // The command may leave its input unread; the write must not end us.
  ::sigaction(SIGPIPE, &sa, nullptr);
  sa.sa_handler = SIG_DFL;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGCHLD}) ::sigaction(sig, &sa, nullptr);
  Report r{static_cast<int>(RunEnd::NotRun), 0};
  int in[2];
  int err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    r.value = errno;
    write_all(report_fd, &r, sizeof r);
    ::_exit(0);
  }
  const long start = monotonic_ms();
  const pid_t child = ::fork();
  if (child < 0) {
    r.value = errno;
    write_all(report_fd, &r, sizeof r);
    ::_exit(0);
  }
  if (child == 0) exec_command(program, argv, envp, in[0], err[1]);
  ::setpgid(child, child);  // also here, so the group exists before a kill
  ::close(in[0]);
  ::close(err[1]);
  int exec_errno = 0;
  ssize_t got;
  do {
    got = ::read(err[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    ::waitpid(child, nullptr, 0);
    r.value = exec_errno;
    write_all(report_fd, &r, sizeof r);
    ::_exit(0);
  }
  // One line: it fits the pipe, so the write does not wait for the reader.
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  write_all(in[1], input, input_size);
  ::close(in[1]);
  int status = 0;
  for (;;) {
    const pid_t w = ::waitpid(child, &status, WNOHANG);
    if (w == child) {
      r.end = static_cast<int>(WIFEXITED(status) ? RunEnd::Exited : RunEnd::Signalled);
      r.value = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
      break;
    }
    if (monotonic_ms() - start >= limit_ms) {
      ::kill(-child, SIGKILL);
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      r.end = static_cast<int>(RunEnd::TimedOut);
      r.value = limit_ms;
      break;
    }
    timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  write_all(report_fd, &r, sizeof r);
  ::_exit(0);
}

}  // namespace

int start_supervised(const std::string& program, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, std::string_view input, int limit_ms, Supervised& run) {
  // Everything the children need is prepared before the fork.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  if (args.empty()) args.push_back(const_cast<char*>(program.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string in(input);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return e;
  }
  if (pid == 0) {
    ::close(report[0]);
    supervise(program.c_str(), args.data(), envp.data(), in.data(), in.size(), limit_ms, report[1]);
  }
  ::close(report[1]);
  run.pid = pid;
  run.result_fd = report[0];
  return 0;
}

RunResult poll_supervised(Supervised& run) {
  RunResult result;
  if (run.pid <= 0) {
    result.end = RunEnd::NotRun;
    result.value = ECHILD;
    return result;
  }
  // The supervisor's pipe says when it is done: its report, or the end of
  // the pipe when it died without one. (Its exit status would not do where
  // SIGCHLD is ignored and children are reaped by the system.)
  pollfd p{run.result_fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return result;
  Report r{static_cast<int>(RunEnd::NotRun), ECHILD};
  ssize_t got;
  do {
    got = ::read(run.result_fd, &r, sizeof r);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof r)) r = Report{static_cast<int>(RunEnd::NotRun), ECHILD};
  ::close(run.result_fd);
  // It ends right after its report.
  pid_t w;
  do {
    w = ::waitpid(static_cast<pid_t>(run.pid), nullptr, 0);
  } while (w < 0 && errno == EINTR);
  run = Supervised{};
  result.end = static_cast<RunEnd>(r.end);
  result.value = r.value;
  return result;
}

std::string find_program(const std::string& word, const std::string& path_value) {
  auto runnable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (word.empty()) return "";
  if (word.find('/') != std::string::npos) return runnable(word) ? word : "";
  std::size_t i = 0;
  while (i <= path_value.size()) {
    std::size_t end = path_value.find(':', i);
    if (end == std::string::npos) end = path_value.size();
    const std::string dir = path_value.substr(i, end - i);
    i = end + 1;
    if (dir.empty()) continue;
    const std::string candidate = dir + (dir.back() == '/' ? "" : "/") + word;
    if (runnable(candidate)) return candidate;
  }
  return "";
}

void system_log(int priority, std::string_view text) {
  static std::once_flag opened;
  std::call_once(opened, [] { ::openlog("tarn", LOG_PID, LOG_DAEMON); });
  ::syslog(priority, "%.*s", static_cast<int>(text.size()), text.data());
}

}  // namespace tarn::platform
