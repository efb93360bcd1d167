// Threads with a given stack size, and the process-wide screen lock.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace tarn::platform {

// Stack size to ask for: the requested size, raised where the platform's
// minimum or the sanitizers need more.
std::size_t effective_stack_size(std::size_t requested);

class Thread {
 public:
  Thread() = default;
  ~Thread();  // joins when still joinable
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // False when the thread cannot be started.
  bool start(std::size_t stack_size, std::function<void()> body);
  bool running() const { return started_ && !finished_.load(); }
  bool started() const { return started_; }
  // The body has returned and the thread was joined.
  bool joined() const { return joined_.load(); }
  // Waits up to timeout_ms (-1: for ever) for the body to return; true when
  // it has and the thread was joined. Two threads may join at once (an exit
  // and an interrupt).
  bool join(int timeout_ms = -1);

 private:
  static void* trampoline(void* self);
  pthread_t handle_{};
  bool started_ = false;
  std::atomic<bool> joined_{false};
  std::mutex join_mu_;
  std::atomic<bool> finished_{false};
  std::function<void()> body_;
};

// Non-recursive mutex that knows its owner thread, so code can ask whether the
// calling thread holds it.
class ScreenLock {
 public:
  void lock();
  void unlock();
  bool try_lock();
  bool held_by_me() const;

 private:
  std::mutex mu_;
  std::atomic<std::thread::id> owner_{};
};

// Gives up the screen lock, which the calling thread holds, for the life of
// the guard, and takes it back when the guard goes, on every path out of the
// scope: for work that must not keep the other threads off the screen.
class ScreenLockGap {
 public:
  explicit ScreenLockGap(ScreenLock& lock) : lock_(lock) {
    assert(lock_.held_by_me());
    lock_.unlock();
  }
  ~ScreenLockGap() {
    assert(!lock_.held_by_me());
    lock_.lock();
  }
  ScreenLockGap(const ScreenLockGap&) = delete;
  ScreenLockGap& operator=(const ScreenLockGap&) = delete;

 private:
  ScreenLock& lock_;
};

// Sleeps ms milliseconds.
void sleep_ms(int ms);

// Holds the screen lock for the life of the guard: takes it unless the
// calling thread holds it already, and when the guard goes gives back only
// what it took, on every path out of the scope, so the lock is left as it
// was found. For code that some callers reach with the lock and some
// without.
class ScreenLockHold {
 public:
  // Waits for the lock for as long as it takes.
  explicit ScreenLockHold(ScreenLock& lock) : lock_(lock), had_(lock.held_by_me()), took_(!had_) {
    if (took_) lock_.lock();
  }
  // Tries it as try_lock_waiting does (at once, then `waits` times more,
  // 10 ms apart); held() says whether the calling thread has it.
  ScreenLockHold(ScreenLock& lock, int waits);
  ~ScreenLockHold() {
    if (!took_) return;
    assert(lock_.held_by_me());
    lock_.unlock();
  }
  ScreenLockHold(const ScreenLockHold&) = delete;
  ScreenLockHold& operator=(const ScreenLockHold&) = delete;

  // The calling thread holds the lock (it had it already, or the guard got it).
  bool held() const { return took_ || had_; }
  // The caller held the lock already: the guard leaves it alone.
  bool had_it_already() const { return had_; }

 private:
  ScreenLock& lock_;
  bool had_ = false;
  bool took_ = false;
};

// Tries `lock` (a ScreenLock, or a unique_lock of one) at once and then up to
// `waits` times more, each after 10 ms; true when it was taken. For the
// paths that must not block on a lock an exit may keep (0: one look only).
template <class Lockable>
bool try_lock_waiting(Lockable& lock, int waits) {
  for (int i = 0;; ++i) {
    if (lock.try_lock()) return true;
    if (i >= waits) return false;
    sleep_ms(10);
  }
}

inline ScreenLockHold::ScreenLockHold(ScreenLock& lock, int waits) : lock_(lock), had_(lock.held_by_me()) {
  took_ = !had_ && try_lock_waiting(lock_, waits);
}

}  // namespace tarn::platform
