#include "platform/thread.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tarn::platform {
namespace {

// A reused stack may be larger than asked for, never smaller; a size above
// the default (8 MiB) shows whether the request was applied at all.
TEST(Thread, RunsTheBodyOnAStackOfAtLeastTheGivenSize) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (std::size_t requested : {std::size_t{1}, std::size_t{65536}, std::size_t{16} << 20}) {
    SCOPED_TRACE(requested);
    std::size_t seen = 0;
    bool ran = false;
    Thread t;
    ASSERT_TRUE(t.start(requested, [&] {
      pthread_attr_t attr;
      if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
        ::pthread_attr_getstacksize(&attr, &seen);
        ::pthread_attr_destroy(&attr);
      }
      ran = true;
    }));
    EXPECT_TRUE(t.started());
    ASSERT_TRUE(t.join());
    EXPECT_TRUE(ran);
    EXPECT_FALSE(t.running());
    EXPECT_GE(seen + page, effective_stack_size(requested));
  }
}

TEST(Thread, JoinTimesOutWhileTheBodyIsBlocked) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  Thread t;
  ASSERT_TRUE(t.start(65536, [gate] { gate.wait(); }));
  EXPECT_FALSE(t.join(30));
  EXPECT_TRUE(t.running());
  EXPECT_FALSE(t.join(0));
  release.set_value();
  EXPECT_TRUE(t.join(20000));
  EXPECT_FALSE(t.running());
  EXPECT_TRUE(t.join(0));  // already joined
}

TEST(Thread, DestructorWaitsForTheBody) {
  std::atomic<bool> done{false};
  {
    Thread t;
    ASSERT_TRUE(t.start(65536, [&done] {
      sleep_ms(50);
      done = true;
    }));
  }
  EXPECT_TRUE(done);
}

TEST(ScreenLock, KnowsWhichThreadHoldsIt) {
  ScreenLock lock;
  EXPECT_FALSE(lock.held_by_me());
  lock.lock();
  EXPECT_TRUE(lock.held_by_me());

  bool other_sees_held = true;
  bool other_took_it = true;
  std::thread([&] {
    other_sees_held = lock.held_by_me();
    other_took_it = lock.try_lock();
  }).join();
  EXPECT_FALSE(other_sees_held);
  EXPECT_FALSE(other_took_it);
  EXPECT_TRUE(lock.held_by_me());
  lock.unlock();
  EXPECT_FALSE(lock.held_by_me());

  std::promise<void> taken;
  std::promise<void> done_looking;
  bool other_holds = false;
  std::thread other([&] {
    lock.lock();
    other_holds = lock.held_by_me();
    taken.set_value();
    // Let go in any case after a while: the test thread may have failed.
    done_looking.get_future().wait_for(std::chrono::seconds(20));
    lock.unlock();
  });
  if (taken.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the other thread did not take the free lock within 20 s";
    done_looking.set_value();
    other.join();
    return;
  }
  EXPECT_TRUE(other_holds);
  EXPECT_FALSE(lock.held_by_me());
  EXPECT_FALSE(lock.try_lock());
  done_looking.set_value();
  other.join();
  EXPECT_TRUE(lock.try_lock());
  EXPECT_TRUE(lock.held_by_me());
  lock.unlock();
}

// A lock another thread keeps is given up after the waits (none: at once);
// one it lets go during them is taken.
TEST(ScreenLock, TryLockWaitingGivesUpOrTakesItWhenFreed) {
  ScreenLock lock;
  std::promise<void> held, let_go;
  std::thread holder([&] {
    lock.lock();
    held.set_value();
    let_go.get_future().wait();
    lock.unlock();
  });
  held.get_future().wait();
  EXPECT_FALSE(try_lock_waiting(lock, 0)) << "taken while another thread keeps it";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(try_lock_waiting(lock, 3)) << "taken while another thread keeps it";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30)) << "gave up before its waits";
  let_go.set_value();
  // The holder lets go at once; the waits (10 s) are only the deadline.
  EXPECT_TRUE(try_lock_waiting(lock, 1000)) << "not taken after it was let go";
  EXPECT_TRUE(lock.held_by_me());
  holder.join();
  lock.unlock();
}

// Within the gap another thread can take the lock; after it, on a plain
// end of the scope or an exception, the lock is this thread's again.
TEST(ScreenLock, GapGivesItUpAndTakesItBackOnEveryPath) {
  ScreenLock lock;
  lock.lock();
  for (const bool throws : {false, true}) {
    bool other_took_it = false;
    try {
      const ScreenLockGap gap(lock);
      EXPECT_FALSE(lock.held_by_me());
      std::thread other([&] {
        other_took_it = try_lock_waiting(lock, 1000);
        if (other_took_it) lock.unlock();
      });
      other.join();
      if (throws) throw 1;
    } catch (int) {
    }
    EXPECT_TRUE(other_took_it) << (throws ? "thrown out" : "plain end");
    EXPECT_TRUE(lock.held_by_me()) << (throws ? "thrown out" : "plain end");
  }
  lock.unlock();
}

// The hold takes the lock only when the calling thread does not hold it
// already, and gives back only what it took, on a plain end of the scope and
// on an exception: the lock is left as it was found, also when another
// thread keeps it and the trying hold goes without.
TEST(ScreenLock, HoldLeavesTheLockAsItFoundIt) {
  struct Case {
    const char* what;
    bool held_before;  // by the thread that makes the hold
    int waits;         // -1: the hold that waits for the lock
    bool other_keeps;  // another thread keeps the lock meanwhile
    bool expect_held;  // inside the scope
  };
  const Case cases[] = {
      {"free, waited for", false, -1, false, true},
      {"held already, waited for", true, -1, false, true},
      {"free, tried", false, 0, false, true},
      {"held already, tried", true, 2, false, true},
      {"kept by another thread, tried", false, 2, true, false},
  };
  for (const Case& c : cases) {
    for (const bool throws : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.what << (throws ? ", thrown out" : ", plain end"));
      ScreenLock lock;
      std::promise<void> kept, let_go;
      bool keeper_still_holds = false;
      std::thread keeper;
      if (c.other_keeps) {
        keeper = std::thread([&] {
          lock.lock();
          kept.set_value();
          let_go.get_future().wait_for(std::chrono::seconds(20));
          keeper_still_holds = lock.held_by_me();
          lock.unlock();
        });
        if (kept.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
          std::fprintf(stderr, "%s: the other thread did not take the free lock within 20 s\n", c.what);
          std::abort();
        }
      }
      bool held_inside = false, mine_inside = false, mine_after = false;
      std::promise<void> done;
      std::thread body([&] {
        if (c.held_before) lock.lock();
        const auto look = [&](const ScreenLockHold& hold) {
          held_inside = hold.held();
          mine_inside = lock.held_by_me();
          if (throws) throw 1;
        };
        try {
          if (c.waits < 0) {
            const ScreenLockHold hold(lock);
            look(hold);
          } else {
            const ScreenLockHold hold(lock, c.waits);
            look(hold);
          }
        } catch (int) {
        }
        mine_after = lock.held_by_me();
        if (mine_after) lock.unlock();
        done.set_value();
      });
      if (done.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // A hold that takes a lock its own thread holds never returns, and
        // its thread cannot be ended: the test program stops here.
        std::fprintf(stderr, "%s: the hold did not return within 20 s\n", c.what);
        std::abort();
      }
      body.join();
      let_go.set_value();
      if (keeper.joinable()) keeper.join();
      EXPECT_EQ(held_inside, c.expect_held);
      EXPECT_EQ(mine_inside, c.expect_held);
      EXPECT_EQ(mine_after, c.held_before) << "the lock was not left as found";
      if (c.other_keeps) {
        EXPECT_TRUE(keeper_still_holds) << "the hold gave back a lock it had not taken";
      }
    }
  }
}

}  // namespace
}  // namespace tarn::platform
