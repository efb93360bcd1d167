#include "platform/signals.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "platform/mapped.h"

namespace tarn::platform {

namespace {

// Write ends are read by the handlers, so they live in lock-free atomics.
std::atomic<int> g_interrupt_write{-1};
int g_interrupt_read = -1;
std::atomic<int> g_wake_write{-1};
std::atomic<int> g_wake_read{-1};

std::once_flag g_wake_pipe_once;
std::once_flag g_install_once;
std::once_flag g_guard_once;
std::mutex g_callback_mu;
std::function<void(int)> g_on_ending;

using Step = void (*)();
std::atomic<Step> g_give_back{nullptr};
std::atomic<Step> g_take_again{nullptr};
std::atomic<Step> g_last_step{nullptr};

// Ending signals without a core dump that the watcher acts on, besides the
// real-time ones.
constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};
// Ending signals that dump core; their earlier actions (a sanitizer's
// report, say) are kept and run after the steps.
constexpr int kCore[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGXCPU};
struct sigaction g_core_previous[std::size(kCore)];
// Signals raised by the instruction that runs: they must reach the thread
// that caused them.
constexpr int kSynchronous[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT, SIGXFSZ};

void run_step(const std::atomic<Step>& step) {
  if (const Step s = step.load(); s != nullptr) s();
}

void make_wake_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_wake_read.store(fds[0]);
  g_wake_write.store(fds[1]);
}

void ensure_wake_pipe() { std::call_once(g_wake_pipe_once, make_wake_pipe); }

// One byte into a pipe whose write end does not block: a full pipe already
// says what the byte would.
void poke(int fd, char c = 1) {
  if (fd < 0) return;
  ssize_t r = ::write(fd, &c, 1);
  (void)r;
}

// The signal's number goes to the watcher.
void on_ending_signal(int sig) {
  int saved = errno;
  poke(g_interrupt_write.load(), static_cast<char>(sig));
  errno = saved;
}

void on_wake_signal(int) {
  int saved = errno;
  poke(g_wake_write.load());
  errno = saved;
}

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ::sigaction(sig, &sa, nullptr);
}

// Before the watcher: the steps, then the default action, which follows
// once this handler returns (the signal is blocked until then).
void on_ending_direct(int sig) {
  run_step(g_give_back);
  run_step(g_last_step);
  set_handler(sig, SIG_DFL);
  ::raise(sig);
}

// The steps, then the earlier action: a fault raises itself again when its
// instruction runs again, a sent signal is raised here.
void on_core_signal(int sig) {
  // A look through a mapped file that another process cut short ends there.
  if (sig == SIGBUS) end_look_on_fault();
  run_step(g_give_back);
  run_step(g_last_step);
  for (std::size_t i = 0; i < std::size(kCore); ++i) {
    if (kCore[i] == sig) ::sigaction(sig, &g_core_previous[i], nullptr);
  }
  ::raise(sig);
}

// The terminal goes back to the shell, the process stops (the default
// action, let through here), and once continued the terminal is taken again
// and the main loop woken for its repaint.
void on_stop_signal(int) {
  const int saved = errno;
  run_step(g_give_back);
  struct sigaction mine {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, &mine);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::raise(SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until SIGCONT
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  ::sigaction(SIGTSTP, &mine, nullptr);
  run_step(g_take_again);
  poke(g_wake_write.load());
  errno = saved;
}

// A signal that the program was started with ignored (nohup, a background
// job) stays ignored: it is no ending then. The interrupt is always ours.
bool ignored(int sig) {
  struct sigaction now {};
  return !is_interrupt(sig) && ::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

void each_ending_signal(void (*fn)(int)) {
  for (int sig : kEnding) {
    if (!ignored(sig)) fn(sig);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    if (!ignored(sig)) fn(sig);
  }
}

void guard_once() {
  ensure_wake_pipe();
  for (std::size_t i = 0; i < std::size(kCore); ++i) {
    if (ignored(kCore[i])) continue;
    struct sigaction sa {};
    sa.sa_handler = on_core_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(kCore[i], &sa, &g_core_previous[i]);
  }
  if (!ignored(SIGTSTP)) set_handler(SIGTSTP, on_stop_signal);
  // The wake-up and the two signals a failed write raises are handled from
  // here on: their default actions end the process without a word, which
  // in the start-up key wait would leave the terminal raw.
  if (g_wake_write.load() >= 0) set_handler(SIGUSR1, on_wake_signal);
  set_handler(SIGPIPE, SIG_IGN);
  set_handler(SIGXFSZ, SIG_IGN);
  // Those the watcher does not have yet.
  each_ending_signal([](int sig) {
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    if (now.sa_handler != on_ending_signal) set_handler(sig, on_ending_direct);
  });
}

void watch_interrupts() {
  keep_signals_off_this_thread();
  unsigned char c = 0;
  for (;;) {
    ssize_t r = ::read(g_interrupt_read, &c, 1);
    if (r == 1) break;
    if (r < 0 && errno == EINTR) continue;
    return;  // pipe gone: nothing more can arrive
  }
  std::function<void(int)> callback;
  {
    std::lock_guard<std::mutex> lock(g_callback_mu);
    callback = g_on_ending;
  }
  if (callback) callback(c);
}

void drain(int fd) {
  char buf[64];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) continue;
    if (r < 0 && errno == EINTR) continue;
    return;
  }
}

void install_once() {
  guard_terminal_signals();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    // Only the handler's end must never block; the watcher waits on its end.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    g_interrupt_read = fds[0];
    g_interrupt_write.store(fds[1]);
    std::thread(watch_interrupts).detach();
    each_ending_signal([](int sig) { set_handler(sig, on_ending_signal); });
  }
}

}  // namespace

void install_signal_handlers(std::function<void(int sig)> on_ending) {
  {
    std::lock_guard<std::mutex> lock(g_callback_mu);
    g_on_ending = std::move(on_ending);
  }
  std::call_once(g_install_once, install_once);
}

void set_terminal_steps(void (*give_back)(), void (*take_again)()) {
  g_give_back.store(give_back);
  g_take_again.store(take_again);
}

void set_ending_step(void (*last_step)()) { g_last_step.store(last_step); }

void guard_terminal_signals() { std::call_once(g_guard_once, guard_once); }

void end_by_signal(int sig) {
  set_handler(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::raise(sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  // A signal whose default action does not end the process.
  ::_exit(128 + sig);
}

bool is_interrupt(int sig) { return sig == SIGINT || sig == SIGTERM || sig == SIGHUP; }

void keep_signals_off_this_thread() {
  sigset_t set;
  sigfillset(&set);
  for (int sig : kSynchronous) sigdelset(&set, sig);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void send_wake() {
  // The byte the wake-up signal's handler puts into the pipe, put in
  // directly: the same wake-up without the trip through signal delivery,
  // and without cutting short a wait that is not a sleep (a blocking key
  // read would only wait again).
  ensure_wake_pipe();
  poke(g_wake_write.load());
}

bool sleep_or_wake(int ms, int also_fd, bool any_signal) {
  ensure_wake_pipe();
  const int wake_fd = g_wake_read.load();
  struct pollfd fds[2];
  nfds_t count = 0;
  int wake_index = -1;
  if (wake_fd >= 0) {
    fds[count] = {wake_fd, POLLIN, 0};
    wake_index = static_cast<int>(count++);
  }
  if (also_fd >= 0) fds[count++] = {also_fd, POLLIN, 0};

  const int rc = poll_until(fds, count, ms, any_signal);
  if (rc > 0) {
    if (wake_index >= 0 && fds[wake_index].revents != 0) drain(wake_fd);
    return true;
  }
  if (rc < 0 && errno == EINTR) {
    // The wake-up's handler has put its byte in by now: taken here, it
    // does not end the next sleep at once.
    if (wake_fd >= 0) drain(wake_fd);
    return true;
  }
  return false;
}

void raise_interrupt() { ::kill(::getpid(), SIGINT); }

int poll_until(pollfd* fds, nfds_t count, int timeout_ms, bool return_on_signal) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  int timeout = timeout_ms < 0 ? -1 : timeout_ms;
  for (;;) {
    const int rc = ::poll(fds, count, timeout);
    if (rc >= 0 || errno != EINTR || return_on_signal) return rc;
    if (timeout_ms >= 0) {
      // Rounded up: a part of a millisecond left is waited for, not dropped.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) return 0;
      timeout = static_cast<int>(left);
    }
  }
}

}  // namespace tarn::platform
