#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "console/console.h"
#include "core/state.h"
#include "core_fixture.h"
#include "pipe_terminal.h"

namespace tarn {
namespace {

bool on_screen(const console::Screen& s, const std::string& text) {
  for (int y = 0; y < s.height(); ++y)
    if (s.row_text(y).find(text) != std::string::npos) return true;
  return false;
}

// The fixture's thread is the console thread; `from_worker` runs a body on
// another thread holding the screen lock, as the monitor does.
struct MessageFixture : CoreFixture {
  // Starts without the screen lock: the tests take it as each thread would.
  MessageFixture() {
    sys.screen_lock.unlock();
    con.waits_release = std::this_thread::get_id();
  }
  template <typename Body>
  void from_worker(Body body) {
    std::thread t([&] {
      std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
      body();
    });
    t.join();
  }
};

TEST(OperatorMessages, AWorkerQueuesAndNeverWaits) {
  MessageFixture f;
  f.term.push_key('x');
  f.from_worker([&] {
    notify_operator(f.sys, "No command string for this node! Check tarnext.cfg");
    write_stderr(f.sys, "\nERROR: users not found!\n\n");
  });
  // Nothing drawn, no key taken; the main loop was woken.
  EXPECT_EQ(f.term.pending_keys(), 1u);
  EXPECT_EQ(f.term.presents, 0);
  EXPECT_EQ(f.con.screen.row_trimmed(1), "");
  EXPECT_GE(f.wakes, 1);
  ASSERT_EQ(f.sys.operator_messages.size(), 2u);
  EXPECT_TRUE(f.sys.operator_messages[0].window);
  EXPECT_FALSE(f.sys.operator_messages[1].window);

  std::lock_guard<platform::ScreenLock> hold(f.sys.screen_lock);
  f.con.screen.move(0, 3);
  show_operator_messages(f.sys);
  EXPECT_TRUE(on_screen(f.term.last_presented, "No command string for this node!"));
  EXPECT_EQ(f.term.pending_keys(), 0u);  // the window's key
  EXPECT_EQ(f.con.windows.count(), 0);
  EXPECT_EQ(f.con.screen.row_trimmed(4), "ERROR: users not found!");  // at the cursor
  EXPECT_TRUE(f.sys.operator_messages.empty());
}

TEST(OperatorMessages, OnTheConsoleThreadShownAtOnce) {
  MessageFixture f;
  f.term.push_key(' ');
  std::lock_guard<platform::ScreenLock> hold(f.sys.screen_lock);
  f.con.screen.move(0, 2);
  notify_operator(f.sys, "This node is already running!");
  EXPECT_TRUE(on_screen(f.term.last_presented, "This node is already running!"));
  EXPECT_EQ(f.term.pending_keys(), 0u);
  write_stderr(f.sys, "\nabc\n");
  EXPECT_EQ(f.con.screen.row_trimmed(3), "abc");
  EXPECT_TRUE(f.sys.operator_messages.empty());
}

TEST(OperatorMessages, RepeatsAndFloodsAreNotQueued) {
  MessageFixture f;
  f.from_worker([&] {
    for (int i = 0; i < 3; ++i) notify_operator(f.sys, "same");
    write_stderr(f.sys, "same");  // a text is not a window
    for (int i = 0; i < 40; ++i) notify_operator(f.sys, "message " + std::to_string(i));
  });
  ASSERT_EQ(f.sys.operator_messages.size(), kMaxOperatorMessages);
  EXPECT_EQ(f.sys.operator_messages[0], (OperatorMessage{true, "same"}));
  EXPECT_EQ(f.sys.operator_messages[1], (OperatorMessage{false, "same"}));
  EXPECT_EQ(f.sys.operator_messages[2].text, "message 0");
}

// While a message is on show its key wait gives the lock up; the same
// message from a worker then is not queued a second time: one key closes it.
TEST(OperatorMessages, TheMessageOnShowIsNotQueuedAgain) {
  testutil::PipeTerminal term;
  console::Console con(term);
  MessageFixture f;
  f.sys.console = &con;
  con.lock = &f.sys.screen_lock;
  con.waits_release = std::this_thread::get_id();
  f.from_worker([&] { notify_operator(f.sys, "again"); });
  f.sys.screen_lock.lock();
  std::thread worker([&] {
    {
      std::lock_guard<platform::ScreenLock> hold(f.sys.screen_lock);
      notify_operator(f.sys, "again");
    }
    term.type(' ');
    term.close_keyboard();
  });
  show_operator_messages(f.sys);
  worker.join();
  EXPECT_EQ(term.ends_read, 0);  // no second window waited for a key
  EXPECT_TRUE(f.sys.operator_messages.empty());
  f.sys.screen_lock.unlock();
}

TEST(OperatorMessages, WindowsOnlyLeavesTheTexts) {
  MessageFixture f;
  f.term.push_key(' ');
  f.from_worker([&] {
    write_stderr(f.sys, "text");
    notify_operator(f.sys, "window");
  });
  std::lock_guard<platform::ScreenLock> hold(f.sys.screen_lock);
  show_operator_messages(f.sys, true);
  ASSERT_EQ(f.sys.operator_messages.size(), 1u);
  EXPECT_EQ(f.sys.operator_messages[0], (OperatorMessage{false, "text"}));
  EXPECT_TRUE(on_screen(f.term.last_presented, "window"));
}

}  // namespace
}  // namespace tarn
