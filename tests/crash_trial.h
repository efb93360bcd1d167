// Crash trials: a child process does numbered steps of some work (a trim of
// tarnlcu.dat, a message take, a rewrite...) on the files of a test, counting
// the steps it has finished in shared memory; it is killed with SIGKILL at a
// random instant in the middle of one, and the test then checks that its
// files are whole. The instants come from a seeded generator, so the same
// seed gives the same spread of kills.
//
//   testutil::CrashTrials trials(seed);
//   for (int t = 0; t < 100; ++t) {
//     std::uint64_t done = trials.run_and_kill([&](std::uint64_t i) { step(next + i); });
//     // steps next .. next+done-1 finished; step next+done was cut at a random point
//     ... check the files ...
//   }
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <new>
#include <random>
#include <thread>

namespace testutil {

class CrashTrials {
 public:
  explicit CrashTrials(std::uint32_t seed) : rng_(seed) {
    void* p = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    finished_ = p == MAP_FAILED ? nullptr : new (p) std::atomic<std::uint64_t>(0);
  }
  ~CrashTrials() {
    if (finished_ != nullptr) ::munmap(finished_, sizeof *finished_);
  }
  CrashTrials(const CrashTrials&) = delete;
  CrashTrials& operator=(const CrashTrials&) = delete;

  // Runs step(0), step(1), ... in a new child process and kills it with
  // SIGKILL after a random number of whole steps (0 to max_steps - 1) and a
  // random part of the next. Returns how many steps had finished. A child
  // that ends by itself, or does not get going, fails the test.
  std::uint64_t run_and_kill(const std::function<void(std::uint64_t)>& step, int max_steps = 3) {
    EXPECT_NE(finished_, nullptr) << "shared memory for the step count";
    if (finished_ == nullptr) return 0;
    finished_->store(0);
    const std::uint64_t target = std::uniform_int_distribution<std::uint64_t>(0, max_steps - 1)(rng_);
    // A random point within one step, from the step time seen so far.
    const auto delay =
        std::chrono::nanoseconds(std::uniform_int_distribution<std::int64_t>(0, step_ns_)(rng_));

    const pid_t child = ::fork();
    if (child == 0) {
      for (std::uint64_t i = 0;; ++i) {
        step(i);
        finished_->store(i + 1);
      }
    }
    EXPECT_GT(child, 0) << "fork";
    if (child <= 0) return 0;

    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    const auto give_up = started + std::chrono::seconds(60);
    bool ended_by_itself = false;
    while (finished_->load() < target && clock::now() < give_up) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) {
        ended_by_itself = true;
        break;
      }
      std::this_thread::yield();
    }
    const auto kill_at = clock::now() + delay;
    while (clock::now() < kill_at) {
    }
    ::kill(child, SIGKILL);
    if (!ended_by_itself) {
      int status = 0;
      ::waitpid(child, &status, 0);
      ended_by_itself = !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    EXPECT_FALSE(ended_by_itself) << "the trial's child ended before it was killed";
    EXPECT_GE(finished_->load(), target) << "the trial's child did not get through its steps";

    const std::uint64_t done = finished_->load();
    if (done > 0) {
      const auto per_step =
          std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - started) / done;
      step_ns_ = std::max<std::int64_t>(per_step.count(), 1000);
    }
    return done;
  }

 private:
  std::mt19937_64 rng_;
  std::atomic<std::uint64_t>* finished_ = nullptr;
  std::int64_t step_ns_ = 200000;  // until a first trial has shown how long a step takes
};

}  // namespace testutil
