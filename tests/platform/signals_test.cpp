#include "platform/signals.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/thread.h"

namespace tarn::platform {
namespace {

// Waits (up to ten seconds) until thread `tid` of this process is blocked in
// the poll of sleep_or_wake, so that what a test sends lands inside the sleep
// and not before or after it.
bool in_sleep(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  for (int i = 0; i < 10000; ++i) {
    std::ifstream in(path);
    long nr = -1;  // a running thread shows "running", which reads as no number
    in >> nr;
#ifdef SYS_poll
    if (nr == SYS_poll) return true;
#endif
    if (nr == SYS_ppoll) return true;
    sleep_ms(1);
  }
  return false;
}

pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Death tests here run in a freshly started copy of this program, so each
// starts with no handlers installed whatever ran before.
class Signals : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Signals, WakeFromAnotherThreadEndsTheSleep) {
  sleep_or_wake(0);  // take any wake-up left over
  const pid_t sleeper = this_thread_id();
  std::atomic<bool> sent_inside{false};
  std::thread waker([&] {
    sent_inside = in_sleep(sleeper);
    send_wake();
  });
  EXPECT_TRUE(sleep_or_wake(20000));
  waker.join();
  EXPECT_TRUE(sent_inside);
  EXPECT_FALSE(sleep_or_wake(20));  // the wake-up was used up
}

TEST_F(Signals, EarlierWakeUpsEndTheNextSleepAtOnce) {
  sleep_or_wake(0);
  send_wake();
  send_wake();
  EXPECT_TRUE(sleep_or_wake(20000));
  EXPECT_FALSE(sleep_or_wake(20));
}

TEST_F(Signals, InputOnTheOtherDescriptorEndsTheSleep) {
  sleep_or_wake(0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(sleep_or_wake(20, fds[0]));
  ASSERT_EQ(::write(fds[1], "k", 1), 1);
  EXPECT_TRUE(sleep_or_wake(20000, fds[0]));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(Signals, WakeWithoutHandlersDoesNotEndTheProcess) {
  EXPECT_EXIT(
      {
        send_wake();
        ::_exit(sleep_or_wake(20000) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Signals, WakeSignalEndsTheSleepOnceHandlersAreInstalled) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer runs a handler only at the receiving thread's next
  // call into the C library, and a self-sent signal that arrives before the
  // sleeping thread blocks is at times never handled at all.
  GTEST_SKIP() << "the thread sanitizer can lose a self-sent signal";
#endif
  EXPECT_EXIT(
      {
        install_signal_handlers([](int) { ::_exit(9); });
        const pid_t sleeper = this_thread_id();
        bool sent_inside = false;
        std::thread waker([&] {
          sent_inside = in_sleep(sleeper);
          send_wake();
        });
        bool woken = sleep_or_wake(20000);
        waker.join();
        ::_exit(woken && sent_inside ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Signals, InterruptSignalsReachTheCallback) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          install_signal_handlers([](int) { ::_exit(7); });
          ::kill(::getpid(), sig);
          sleep_ms(20000);
          ::_exit(1);
        },
        ::testing::ExitedWithCode(7), "")
        << "signal " << sig;
  }
  EXPECT_EXIT(
      {
        install_signal_handlers([](int) { ::_exit(7); });
        raise_interrupt();
        sleep_ms(20000);
        ::_exit(1);
      },
      ::testing::ExitedWithCode(7), "");
}

// An interrupt that lands in the sleeping thread is no wake-up: the sleep goes
// on, and the callback still runs on the watcher thread. The sleep is then
// ended by input on the other descriptor, sent only once the sleeper waits
// again; a sleep cut short by the interrupt would end before that input.
// Exits 0 when all of that held.
[[noreturn]] void interrupt_during_sleep() {
  static std::atomic<bool> called{false};
  install_signal_handlers([](int) { called = true; });
  int input[2];
  if (::pipe(input) != 0) ::_exit(2);
  const pid_t sleeper_id = this_thread_id();
  const pthread_t sleeper = ::pthread_self();
  bool interrupted_inside = false;
  bool waited_again = false;
  std::thread interrupter([&] {
    interrupted_inside = in_sleep(sleeper_id);
    ::pthread_kill(sleeper, SIGINT);
    for (int i = 0; i < 10000 && !called; ++i) sleep_ms(1);
    waited_again = called && in_sleep(sleeper_id);
    if (::write(input[1], "k", 1) != 1) ::_exit(2);
  });
  const bool woken = sleep_or_wake(20000, input[0]);
  pollfd fd{input[0], POLLIN, 0};
  const bool input_there = ::poll(&fd, 1, 0) == 1;
  interrupter.join();
  ::_exit(woken && input_there && interrupted_inside && waited_again ? 0 : 1);
}

TEST_F(Signals, InterruptDuringSleepIsNoWakeUp) {
  EXPECT_EXIT(interrupt_during_sleep(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarn::platform
