#include "platform/signals.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace tarn::platform {

namespace {

// Write ends are read by the handlers, so they live in lock-free atomics.
std::atomic<int> g_interrupt_write{-1};
int g_interrupt_read = -1;
std::atomic<int> g_wake_write{-1};
std::atomic<int> g_wake_read{-1};
std::atomic<bool> g_wake_handler_installed{false};

std::once_flag g_wake_pipe_once;
std::once_flag g_install_once;
std::mutex g_callback_mu;
std::function<void()> g_on_interrupt;

void make_wake_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_wake_read.store(fds[0]);
  g_wake_write.store(fds[1]);
}

void ensure_wake_pipe() { std::call_once(g_wake_pipe_once, make_wake_pipe); }

// One byte into a pipe whose write end does not block: a full pipe already
// says what the byte would.
void poke(int fd) {
  if (fd < 0) return;
  char c = 1;
  ssize_t r = ::write(fd, &c, 1);
  (void)r;
}

void on_interrupt_signal(int) {
  int saved = errno;
  poke(g_interrupt_write.load());
  errno = saved;
}

void on_wake_signal(int) {
  int saved = errno;
  poke(g_wake_write.load());
  errno = saved;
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

void watch_interrupts() {
  char c;
  for (;;) {
    ssize_t r = ::read(g_interrupt_read, &c, 1);
    if (r == 1) break;
    if (r < 0 && errno == EINTR) continue;
    return;  // pipe gone: nothing more can arrive
  }
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(g_callback_mu);
    callback = g_on_interrupt;
  }
  if (callback) callback();
}

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ::sigaction(sig, &sa, nullptr);
}

void install_once() {
  ensure_wake_pipe();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    // Only the handler's end must never block; the watcher waits on its end.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    g_interrupt_read = fds[0];
    g_interrupt_write.store(fds[1]);
    std::thread(watch_interrupts).detach();
  }
  set_handler(SIGINT, on_interrupt_signal);
  set_handler(SIGTERM, on_interrupt_signal);
  set_handler(SIGHUP, on_interrupt_signal);
  if (g_wake_write.load() >= 0) {
    set_handler(SIGUSR1, on_wake_signal);
    g_wake_handler_installed.store(true);
  }
  set_handler(SIGPIPE, SIG_IGN);
}

}  // namespace

void install_signal_handlers(std::function<void()> on_interrupt) {
  {
    std::lock_guard<std::mutex> lock(g_callback_mu);
    g_on_interrupt = std::move(on_interrupt);
  }
  std::call_once(g_install_once, install_once);
}

void send_wake() {
  if (g_wake_handler_installed.load()) {
    ::kill(::getpid(), SIGUSR1);
    return;
  }
  // Without the handler the signal's default action would end the process:
  // put the byte into the pipe directly.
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

  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  int timeout = ms < 0 ? -1 : ms;
  for (;;) {
    int rc = ::poll(fds, count, timeout);
    if (rc > 0) {
      if (wake_index >= 0 && fds[wake_index].revents != 0) drain(wake_fd);
      return true;
    }
    if (rc == 0) return false;
    if (errno != EINTR) return false;
    if (any_signal) return true;
    if (ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(left.count());
    }
  }
}

void raise_interrupt() { ::kill(::getpid(), SIGINT); }

}  // namespace tarn::platform
