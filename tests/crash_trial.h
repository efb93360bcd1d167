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
//
// With kPowerLoss the kill is a power loss: the child's files are then put
// into a state the disk may hold (see power_loss.h) before they are checked.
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

#include "power_loss.h"

namespace testutil {

enum class Kill { kProcess, kPowerLoss };
inline constexpr Kill kKills[] = {Kill::kProcess, Kill::kPowerLoss};
inline const char* kill_name(Kill kill) { return kill == Kill::kProcess ? "kill -9" : "power loss"; }

class CrashTrials {
 public:
  explicit CrashTrials(std::uint32_t seed, Kill kill = Kill::kProcess) : rng_(seed), kill_(kill) {
    if (kill_ == Kill::kPowerLoss) PowerLoss::shadow();
    void* p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    shared_ = p == MAP_FAILED ? nullptr : new (p) Shared;
  }
  ~CrashTrials() {
    if (shared_ != nullptr) ::munmap(shared_, sizeof *shared_);
  }
  CrashTrials(const CrashTrials&) = delete;
  CrashTrials& operator=(const CrashTrials&) = delete;

  // Runs step(0), step(1), ... in a new child process and kills it with
  // SIGKILL after a random number of whole steps (0 to max_steps - 1) and a
  // random part of the next. The child does at most that next step and then
  // stands still, so a parent held up by a busy machine never lets it run
  // past the steps a test allows. Returns how many steps had finished. A
  // child that ends by itself, or does not get going, fails the test.
  std::uint64_t run_and_kill(const std::function<void(std::uint64_t)>& step, int max_steps = 3) {
    EXPECT_NE(shared_, nullptr) << "shared memory for the step count";
    if (shared_ == nullptr) return 0;
    shared_->finished.store(0);
    const std::uint64_t target = std::uniform_int_distribution<std::uint64_t>(0, max_steps - 1)(rng_);
    // A random point within one step, from the step time the children have
    // measured so far.
    const auto delay = std::chrono::nanoseconds(
        std::uniform_int_distribution<std::int64_t>(0, shared_->step_ns.load())(rng_));

    const pid_t child = ::fork();
    if (child == 0) {
      if (kill_ == Kill::kPowerLoss) PowerLoss::arm(0);
      using clock = std::chrono::steady_clock;
      for (std::uint64_t i = 0; i <= target; ++i) {
        const auto began = clock::now();
        step(i);
        const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - began).count();
        shared_->step_ns.store(std::max<std::int64_t>(took, 1000));
        shared_->finished.store(i + 1);
      }
      for (;;) ::pause();  // the kill comes
    }
    EXPECT_GT(child, 0) << "fork";
    if (child <= 0) return 0;

    using clock = std::chrono::steady_clock;
    const auto give_up = clock::now() + std::chrono::seconds(60);
    bool ended_by_itself = false;
    while (shared_->finished.load() < target && clock::now() < give_up) {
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
    // A child killed before its first change leaves no model: its files
    // are as they were.
    if (kill_ == Kill::kPowerLoss) PowerLoss::apply(rng_);
    EXPECT_FALSE(ended_by_itself) << "the trial's child ended before it was killed";
    const std::uint64_t done = shared_->finished.load();
    EXPECT_GE(done, target) << "the trial's child did not get through its steps within 60 s";
    EXPECT_LE(done, target + 1) << "the trial's child ran past its last step";
    return done;
  }

 private:
  struct Shared {
    std::atomic<std::uint64_t> finished{0};
    // The time of the child's last whole step; until a first trial has
    // measured one, a guess.
    std::atomic<std::int64_t> step_ns{200000};
  };
  std::mt19937_64 rng_;
  Kill kill_;
  Shared* shared_ = nullptr;
};

}  // namespace testutil
