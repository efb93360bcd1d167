#include "platform/thread.h"

#include "platform/signals.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <unistd.h>

namespace tarn::platform {

std::size_t effective_stack_size(std::size_t requested) {
  std::size_t size = requested;
  if (size < 65536) size = 65536;
  if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
#ifdef TARN_SANITIZED
  // Instrumented code needs far larger frames (and keeps its shadow state on
  // the stack).
  if (size < (4u << 20)) size = 4u << 20;
#endif
  long page = ::sysconf(_SC_PAGESIZE);
  std::size_t p = page > 0 ? static_cast<std::size_t>(page) : 4096;
  return (size + p - 1) / p * p;
}

Thread::~Thread() {
  if (started_ && !joined_) join(-1);
}

bool Thread::start(std::size_t stack_size, std::function<void()> body) {
  if (started_ && !joined_) return false;
  body_ = std::move(body);
  finished_.store(false);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  int rc = pthread_attr_setstacksize(&attr, effective_stack_size(stack_size));
  if (rc == 0) rc = pthread_create(&handle_, &attr, &Thread::trampoline, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    body_ = nullptr;
    return false;
  }
  started_ = true;
  joined_ = false;
  return true;
}

void* Thread::trampoline(void* self) {
  // Signals sent to the process go to the main thread, whose waits they
  // cut short.
  keep_signals_off_this_thread();
  auto* t = static_cast<Thread*>(self);
  t->body_();
  t->finished_.store(true);
  return nullptr;
}

bool Thread::join(int timeout_ms) {
  if (!started_) return false;
  if (joined_) return true;
  if (timeout_ms >= 0) {
    // Polled in steps of 10 ms: the body only has to set finished_, and a
    // thread that has not finished is never joined (that would block).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!finished_.load()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
  std::lock_guard<std::mutex> one_joiner(join_mu_);
  if (joined_) return true;
  if (pthread_join(handle_, nullptr) != 0) return false;
  joined_ = true;
  body_ = nullptr;
  return true;
}

void ScreenLock::lock() {
  mu_.lock();
  owner_.store(std::this_thread::get_id());
}

void ScreenLock::unlock() {
  // Cleared first: once the mutex is free another thread may own it.
  owner_.store(std::thread::id{});
  mu_.unlock();
}

bool ScreenLock::try_lock() {
  if (!mu_.try_lock()) return false;
  owner_.store(std::this_thread::get_id());
  return true;
}

bool ScreenLock::held_by_me() const { return owner_.load() == std::this_thread::get_id(); }

void sleep_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace tarn::platform
