#include "console/console.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "console/prompts.h"
#include "pipe_terminal.h"
#include "platform/thread.h"

namespace tarn::console {
namespace {

using testutil::PipeTerminal;

// A second thread takes the screen lock while the console thread waits for
// a key, and only then types it: the wait returns that key only if it gave
// the lock up meanwhile.
TEST(ConsoleWait, GivesTheLockUpUntilAKeyArrives) {
  enum class Wait { ReadKey, ReadKeyWithin, MessageWindow };
  for (Wait how : {Wait::ReadKey, Wait::ReadKeyWithin, Wait::MessageWindow}) {
    SCOPED_TRACE(static_cast<int>(how));
    PipeTerminal term;
    Console con(term);
    platform::ScreenLock lock;
    con.lock = &lock;
    con.waits_release = std::this_thread::get_id();
    std::atomic<bool> got_lock{false};
    lock.lock();
    std::thread other([&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < end) {
        if (lock.try_lock()) {
          got_lock = true;
          lock.unlock();
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      term.type('k');
    });
    int key = kNoKey;
    switch (how) {
      case Wait::ReadKey: key = con.read_key(true); break;
      case Wait::ReadKeyWithin:
        while (key == kNoKey) key = con.read_key_within(100);
        break;
      case Wait::MessageWindow:
        show_message(con, "hello");
        key = 'k';
        break;
    }
    other.join();
    EXPECT_TRUE(got_lock);
    EXPECT_EQ(key, 'k');
    EXPECT_TRUE(lock.held_by_me());  // taken back before returning
    lock.unlock();
  }
}

TEST(ConsoleWait, ReadKeyWithinEndsWithoutAKey) {
  PipeTerminal term;
  Console con(term);
  platform::ScreenLock lock;
  con.lock = &lock;
  con.waits_release = std::this_thread::get_id();
  lock.lock();
  EXPECT_EQ(con.read_key_within(20), kNoKey);
  EXPECT_TRUE(lock.held_by_me());
  term.type('z');
  EXPECT_EQ(con.read_key_within(20), 'z');
  lock.unlock();
}

// While a prompt waits, each wake of its wait draws the screen beneath the
// window afresh and puts the window back on top; without a window open the
// waits leave the screen to whoever drew it. The hook types the key that
// ends the wait, so the test needs no second thread.
TEST(ConsoleWait, RedrawsBeneathOpenWindowsWhileItWaits) {
  PipeTerminal term;
  Console con(term);
  platform::ScreenLock lock;
  con.lock = &lock;
  con.waits_release = std::this_thread::get_id();
  lock.lock();
  int calls = 0;
  con.beneath_windows = [&] {
    ++calls;
    // The whole screen, as a redraw of the main screen writes it.
    con.screen.move(0, 0);
    con.screen.set_attr(0x1E);
    for (int i = 0; i < 80 * 24; ++i) con.screen.put(calls == 1 ? "a" : "b");
    if (calls == 2) term.type('\r');
  };
  con.screen.move(3, 10);
  EXPECT_EQ(prompt_text(con, " Name: ", 30), "");
  EXPECT_EQ(calls, 2);
  // The last screen shown while the prompt waited: the fresh "b"s around
  // the window, the window with its prompt on top, the cursor in it.
  const Screen& shown = term.last_presented;
  EXPECT_EQ(shown.row_text(0), std::string(80, 'b'));
  EXPECT_EQ(shown.at(0, 10), (Cell{'b', 0x1E}));
  EXPECT_EQ(shown.at(4, 11), (Cell{0xBA, 0x0F}));
  EXPECT_EQ(shown.row_text(11).substr(4, 10), "\xBA Name:   ");
  EXPECT_EQ(shown.shown_cursor(), std::make_pair(12, 11));
  // What the window covered comes back as the hook drew it, not as it was
  // when the window opened; the cursor and attribute are those of before.
  EXPECT_EQ(con.screen.at(4, 11), (Cell{'b', 0x1E}));
  EXPECT_EQ(con.screen.row_text(12), std::string(80, 'b'));
  EXPECT_EQ(con.screen.x(), 3);
  EXPECT_EQ(con.screen.y(), 10);
  EXPECT_EQ(con.screen.attr(), 0x07);

  // No window open: the waits do not call it.
  calls = 0;
  term.type('k');
  EXPECT_EQ(con.read_key(true), 'k');
  EXPECT_EQ(con.read_key_within(20), kNoKey);
  EXPECT_EQ(calls, 0);
  lock.unlock();
}

}  // namespace
}  // namespace tarn::console
