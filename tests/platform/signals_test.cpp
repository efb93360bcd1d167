#include "platform/signals.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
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

// The wake-up signal sent from outside ends the sleep as send_wake does.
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
          ::kill(::getpid(), SIGUSR1);
        });
        bool woken = sleep_or_wake(20000);
        waker.join();
        ::_exit(woken && sent_inside ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A signal that cuts the poll short: polled again for the time left (the
// whole time passes and nothing is ready), or, when asked, given back as EINTR.
TEST_F(Signals, PollUntilOutlastsASignalOrGivesItBack) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer delays a handler to the thread's next call into the C library";
#endif
  for (const bool return_on_signal : {false, true}) {
    EXPECT_EXIT(
        {
          struct sigaction sa {};
          sa.sa_handler = [](int) {};
          sigemptyset(&sa.sa_mask);
          sa.sa_flags = 0;  // no restart: the poll sees EINTR
          ::sigaction(SIGUSR2, &sa, nullptr);
          int fds[2];
          if (::pipe(fds) != 0) ::_exit(7);
          const pid_t poller = this_thread_id();
          const pthread_t poller_thread = ::pthread_self();
          bool sent_inside = false;
          std::thread sender([&] {
            sent_inside = in_sleep(poller);
            ::pthread_kill(poller_thread, SIGUSR2);
          });
          struct pollfd p {};
          p.fd = fds[0];
          p.events = POLLIN;
          const auto start = std::chrono::steady_clock::now();
          const int rc = poll_until(&p, 1, return_on_signal ? 20000 : 1000, return_on_signal);
          const int err = errno;
          const auto waited = std::chrono::steady_clock::now() - start;
          sender.join();
          if (!sent_inside) ::_exit(2);
          if (return_on_signal) ::_exit(rc == -1 && err == EINTR && waited < std::chrono::seconds(20) ? 0 : 3);
          ::_exit(rc == 0 && waited >= std::chrono::milliseconds(1000) ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "")
        << (return_on_signal ? "given back" : "polled again");
  }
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

// Every signal whose default ends the process without a core dump reaches
// the callback on the watcher, with its number; ending by it afterwards is
// that signal's own ending.
TEST_F(Signals, EndingSignalsReachTheCallbackWithTheirNumber) {
  for (int sig : {SIGINT, SIGHUP, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGRTMIN, SIGRTMAX}) {
    EXPECT_EXIT(
        {
          ::signal(sig, SIG_DFL);  // whatever the test was started with
          install_signal_handlers([](int got) { ::_exit(got); });
          ::kill(::getpid(), sig);
          sleep_ms(20000);
          ::_exit(1);
        },
        ::testing::ExitedWithCode(sig), "")
        << "signal " << sig;
  }
  for (int sig : {SIGUSR2, SIGALRM, SIGRTMIN + 2}) {
    EXPECT_EXIT(
        {
          ::signal(sig, SIG_DFL);
          install_signal_handlers([](int got) { end_by_signal(got); });
          ::kill(::getpid(), sig);
          sleep_ms(20000);
          ::_exit(1);
        },
        ::testing::KilledBySignal(sig), "")
        << "signal " << sig;
  }
}

// A signal the program was started with ignored (nohup, a background job)
// stays ignored: the interrupt sent after it is the first to arrive.
TEST_F(Signals, ASignalIgnoredAtTheStartStaysIgnored) {
  for (int sig : {SIGUSR2, SIGQUIT, SIGALRM}) {
    EXPECT_EXIT(
        {
          ::signal(sig, SIG_IGN);
          install_signal_handlers([](int got) { ::_exit(got); });
          ::kill(::getpid(), sig);
          ::kill(::getpid(), SIGINT);
          sleep_ms(20000);
          ::_exit(1);
        },
        ::testing::ExitedWithCode(SIGINT), "")
        << "signal " << sig;
  }
}

// Before the watcher exists (the start-up key wait) the wake-up and the
// signals of a failed write do not end the process: the wake-up ends a
// sleep, the other two are ignored, and the process goes on to its own end.
TEST_F(Signals, GuardKeepsTheWakeUpAndWriteSignalsFromEndingTheProcess) {
  for (int sig : {SIGUSR1, SIGPIPE, SIGXFSZ}) {
    EXPECT_EXIT(
        {
          ::signal(sig, SIG_DFL);  // whatever the test was started with
          guard_terminal_signals();
          // A signal sent to oneself, not blocked, is acted on before kill
          // returns.
          ::kill(::getpid(), sig);
          // The wake-up is seen by the next sleep.
          if (sig == SIGUSR1 && !sleep_or_wake(10000)) ::_exit(8);
          ::_exit(7);
        },
        ::testing::ExitedWithCode(7), "")
        << "signal " << sig;
  }
}

// Steps that say on standard error that they ran (write() alone, as a
// handler may).
void say(const char* what) {
  ssize_t w = ::write(2, what, std::strlen(what));
  (void)w;
}
void give_back_step() { say("[terminal back]"); }
void no_core_file() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}
void last_step() { say("[presence cleared]"); }

// A signal that dumps core, sent or raised by the program itself: the
// terminal step and the last step run first, then the signal's own action.
// No core is written by these children.
TEST_F(Signals, CoreSignalsRunTheStepsBeforeTheirAction) {
  struct Case {
    const char* what;
    int sig;
    void (*cause)();
  };
  const Case cases[] = {
      {"SIGQUIT sent", SIGQUIT, [] { ::kill(::getpid(), SIGQUIT); }},
      {"SIGABRT sent", SIGABRT, [] { ::kill(::getpid(), SIGABRT); }},
      {"abort()", SIGABRT, [] { std::abort(); }},
      {"SIGXCPU sent", SIGXCPU, [] { ::kill(::getpid(), SIGXCPU); }},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          no_core_file();
          ::signal(c.sig, SIG_DFL);  // whatever the test was started with
          set_terminal_steps(give_back_step, nullptr);
          set_ending_step(last_step);
          install_signal_handlers([](int) { ::_exit(3); });
          c.cause();
          sleep_ms(20000);
          ::_exit(1);
        },
        ::testing::KilledBySignal(c.sig), "\\[terminal back\\]\\[presence cleared\\]")
        << c.what;
  }
}

// Reads one byte from `fd` within ten seconds; 0 when none came.
char byte_within(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c = 0;
  if (::poll(&p, 1, 10000) != 1 || ::read(fd, &c, 1) != 1) return 0;
  return c;
}

// Waits up to ten seconds for the child to stop (true) or end.
bool stops_within(pid_t child) {
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    const pid_t r = ::waitpid(child, &status, WNOHANG | WUNTRACED);
    if (r == child) return WIFSTOPPED(status);
    if (r < 0) return false;
    sleep_ms(10);
  }
  return false;
}

int g_steps_fd = -1;
void stop_give_back() {
  ssize_t w = ::write(g_steps_fd, "G", 1);
  (void)w;
}
void stop_take_again() {
  ssize_t w = ::write(g_steps_fd, "T", 1);
  (void)w;
}

// SIGTSTP: the terminal is given back, the process stops; SIGCONT: the
// terminal is taken again, and the wake-up ends the sleep the child was in
// (the main loop's cue for its repaint). The child says so by its status.
TEST_F(Signals, StopGivesTheTerminalBackAndContinueTakesItAgain) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer defers a handler to the receiving thread's next call
  // into the C library; the stop handler's own raise and unblock then race
  // with that deferral and the stop is at times never handled. The sanitizer
  // build and the end-to-end stop test still cover it.
  GTEST_SKIP() << "the thread sanitizer defers and can lose the stop signal";
#endif
  int steps[2];
  ASSERT_EQ(::pipe(steps), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A group of its own, whose parent is in the session but not in the
    // group: a stop is then carried out, whatever group the test runs in.
    ::setpgid(0, 0);
    ::signal(SIGTSTP, SIG_DFL);
    ::close(steps[0]);
    g_steps_fd = steps[1];
    set_terminal_steps(stop_give_back, stop_take_again);
    install_signal_handlers([](int) { ::_exit(3); });
    if (::write(steps[1], "R", 1) != 1) ::_exit(4);
    ::_exit(sleep_or_wake(20000) ? 0 : 5);
  }
  ::close(steps[1]);
  ASSERT_EQ(byte_within(steps[0]), 'R') << "the child did not get ready";
  ASSERT_EQ(::kill(child, SIGTSTP), 0);
  EXPECT_EQ(byte_within(steps[0]), 'G') << "the terminal was not given back";
  const bool stopped = stops_within(child);
  EXPECT_TRUE(stopped) << "the child did not stop";
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  EXPECT_EQ(byte_within(steps[0]), 'T') << "the terminal was not taken again";
  int status = 0;
  for (int i = 0; i < 1000 && ::waitpid(child, &status, WNOHANG) != child; ++i) sleep_ms(10);
  if (!WIFEXITED(status)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  ::close(steps[0]);
}

}  // namespace
}  // namespace tarn::platform
