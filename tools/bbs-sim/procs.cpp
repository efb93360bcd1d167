/*
 * Handles stop signals and the life of child processes. The signal handler only sets a flag, which
 * the sleeping loop polls, so a stop takes effect between short sleeps and not inside the handler.
 * Children are made by fork and exec, and an ended one remains as a zombie until wait_gone or
 * reap_children collects it.
 */
#include "procs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <vector>

#include "bytes.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace bbssim {

namespace pf = tarn::platform;

namespace {

volatile std::sig_atomic_t g_stop = 0;

extern "C" void on_stop_signal(int) { g_stop = 1; }

}  // namespace

// Flags of 0 leave out SA_RESTART, so a blocking system call may return early with EINTR when a
// signal arrives.
void install_stop_handlers() {
  struct sigaction sa{};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

bool stop_requested() { return g_stop != 0; }

void sleep_unless_stopped(double seconds) {
  using clock = std::chrono::steady_clock;
  auto end = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  while (!stop_requested()) {
    // Truncated to whole milliseconds, so under 1 ms left ends the sleep. Zero or negative seconds
    // return at once.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
    if (left <= 0) break;
    pf::sleep_ms(static_cast<int>(left < 20 ? left : 20));
  }
}

bool process_alive(long pid) {
  if (!pf::process_exists(pid)) return false;
  std::string stat = pf::read_whole("/proc/" + std::to_string(pid) + "/stat");
  // "pid (name) S ...": the state follows the last ')'.
  std::size_t close = stat.rfind(')');
  // The name may itself hold ')' or spaces, hence the search from the end. Text that does not
  // parse counts as alive.
  if (close != std::string::npos && close + 2 < stat.size()) return stat[close + 2] != 'Z' && stat[close + 2] != 'X';
  return true;
}

bool wait_gone(long pid, double seconds) {
  using clock = std::chrono::steady_clock;
  auto end = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    int status = 0;
    // For a process that is not a child, or was already reaped, waitpid returns -1 and
    // process_alive decides. With 0 seconds the checks still run once.
    pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (r == static_cast<pid_t>(pid)) return true;
    if (!process_alive(pid)) return true;
    if (clock::now() >= end) return false;
    pf::sleep_ms(10);
  }
}

long start_node_child(const std::string& exe, const std::string& dir, int node) {
  std::string n = std::to_string(node);
  std::vector<std::string> words = {exe, "node", dir, n};
  // The pointers lead into `words`, which must stay unchanged until execv. Both are built before
  // the fork, leaving the child only system calls.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  // The new session keeps the terminal's Ctrl-C from the node. If execv fails the child ends with
  // 127, but the caller still gets its process ID.
  if (pid == 0) {
    ::setsid();
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) {
      ::dup2(null, 0);
      // If standard input was closed, open may return 0 itself, which must then stay open.
      if (null > 2) ::close(null);
    }
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

int reap_children() {
  int count = 0;
  int status = 0;
  while (::waitpid(-1, &status, WNOHANG) > 0) ++count;
  return count;
}

long dead_pid() {
  pid_t pid = ::fork();
  if (pid < 0) throw SimError("cannot start a process");
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

std::string self_executable() {
  std::string exe = pf::executable_path();
  if (exe.empty()) {
    char buf[4096];
    // readlink adds no terminator, so the length comes from n.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) exe.assign(buf, static_cast<std::size_t>(n));
  }
  if (exe.empty()) throw SimError("cannot find the path of bbs-sim itself");
  return exe;
}

}  // namespace bbssim
