#include "platform/signals.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/thread.h"

namespace tarn::platform {
namespace {

// Death tests here run in a freshly started copy of this program, so each
// starts with no handlers installed whatever ran before.
class Signals : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Signals, WakeFromAnotherThreadEndsTheSleep) {
  sleep_or_wake(0);  // take any wake-up left over
  std::thread waker([] { send_wake(); });
  EXPECT_TRUE(sleep_or_wake(20000));
  waker.join();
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
        install_signal_handlers([] { ::_exit(9); });
        std::thread waker([] { send_wake(); });
        bool woken = sleep_or_wake(20000);
        waker.join();
        ::_exit(woken ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Signals, InterruptSignalsReachTheCallback) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          install_signal_handlers([] { ::_exit(7); });
          ::kill(::getpid(), sig);
          sleep_ms(20000);
          ::_exit(1);
        },
        ::testing::ExitedWithCode(7), "")
        << "signal " << sig;
  }
  EXPECT_EXIT(
      {
        install_signal_handlers([] { ::_exit(7); });
        raise_interrupt();
        sleep_ms(20000);
        ::_exit(1);
      },
      ::testing::ExitedWithCode(7), "");
}

// An interrupt that lands in the sleeping thread is no wake-up: the sleep goes
// on, and the callback still runs on the watcher thread.
TEST_F(Signals, InterruptDuringSleepIsNoWakeUp) {
  EXPECT_EXIT(
      {
        static std::atomic<bool> called{false};
        install_signal_handlers([] { called = true; });
        pthread_t sleeper = ::pthread_self();
        std::thread interrupter([sleeper] {
          sleep_ms(50);
          ::pthread_kill(sleeper, SIGINT);
        });
        bool woken = sleep_or_wake(400);
        interrupter.join();
        for (int i = 0; i < 2000 && !called; ++i) sleep_ms(10);
        ::_exit(!woken && called ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarn::platform
