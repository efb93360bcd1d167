// The main loop's part in a benchmark of rows on screen: woken by the
// monitor (through sys.wake), it draws the node rows, and notes the moment
// a row first shows the name awaited.
//
//   benchutil::RowWatcher rows(b.sys, b.ms);
//   rows.expect(node, name);          // "" waits for the row to empty
//   ... write the record ...
//   std::optional<Clock::time_point> at = rows.await();
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/tick_loop.h"
#include "core/main_state.h"
#include "core/state.h"

namespace benchutil {

class RowWatcher {
 public:
  using Clock = std::chrono::steady_clock;

  RowWatcher(tarn::System& sys, tarn::MainState& ms) {
    sys.wake = [this] {
      std::lock_guard<std::mutex> lk(mu_);
      woken_ = true;
      cv_.notify_all();
    };
    drawer_ = std::thread([this, &sys, &ms] {
      for (;;) {
        {
          std::unique_lock<std::mutex> lk(mu_);
          cv_.wait(lk, [&] { return woken_ || stop_; });
          if (stop_) return;
          woken_ = false;
        }
        tarn::tick_draw(sys, ms);
        std::lock_guard<std::mutex> lk(mu_);
        if (!seen_ && ms.row_names[static_cast<std::size_t>(node_)] == wanted_) {
          seen_ = true;
          seen_at_ = Clock::now();
          cv_.notify_all();
        }
      }
    });
  }
  ~RowWatcher() { stop(); }
  RowWatcher(const RowWatcher&) = delete;
  RowWatcher& operator=(const RowWatcher&) = delete;

  // From now on the row of `node` is watched for `name`.
  void expect(int node, const std::string& name) {
    std::lock_guard<std::mutex> lk(mu_);
    node_ = node;
    wanted_ = name;
    seen_ = false;
  }
  // When the row first showed it; nothing after 60 s without.
  std::optional<Clock::time_point> await() {
    std::unique_lock<std::mutex> lk(mu_);
    if (!cv_.wait_for(lk, std::chrono::seconds(60), [&] { return seen_; })) return std::nullopt;
    return seen_at_;
  }
  // Ends the drawing (before the System goes).
  void stop() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stop_ = true;
      cv_.notify_all();
    }
    if (drawer_.joinable()) drawer_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
  bool stop_ = false;
  std::string wanted_;
  int node_ = 1;
  bool seen_ = true;  // nothing is awaited before the first expect
  Clock::time_point seen_at_{};
  std::thread drawer_;
};

}  // namespace benchutil
