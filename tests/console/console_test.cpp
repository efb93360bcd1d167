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

}  // namespace
}  // namespace tarn::console
