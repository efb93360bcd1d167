// The files the console keeps for others: the status files (JSON and HTML)
// rewritten when a node row changes, at most once a second, and the
// metrics file every 15 s; each replaced whole, never half-written.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/events.h"
#include "core/state.h"
#include "outputs/status_files.h"

namespace tarn {

class Outputs {
 public:
  // `activity_text` names an activity code as the main screen does.
  Outputs(System& sys, std::function<std::string(int)> activity_text);
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  // Whether the settings name any of the files.
  bool wanted() const;
  // The event sink's part: counts, and wakes the thread after a scan. Any
  // thread; never takes the screen lock.
  void take(const Event& e);
  // The thread: the status files at once and whenever a row changed, the
  // metrics at once and every `metrics_ms`, until a stop is requested.
  void run();

  // The node rows now (takes the screen lock); one thread at a time.
  StatusSnapshot snapshot();
  MetricsSnapshot metrics();
  // Writes the status files from `s` (without the screen lock); false when
  // one could not be replaced.
  bool write_status(const StatusSnapshot& s);
  bool write_metrics(const MetricsSnapshot& m);

  int metrics_ms = 15000;
  std::chrono::milliseconds status_spacing{1000};

 private:
  System& sys_;
  NamedSettings cfg_;
  std::function<std::string(int)> activity_text_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Under mu_:
  bool scanned_ = false;  // a scan ended since the thread looked
  std::uint64_t calls_ = 0, sent_ = 0, taken_ = 0;
  std::array<std::uint64_t, kNodeSlots> restarts_{}, failed_starts_{};
  std::chrono::steady_clock::time_point last_scan_;
  // Who each node's caller is and since when. Used only by the thread that
  // takes the snapshots.
  struct SeenCaller {
    std::string name;
    std::time_t since = 0;
  };
  std::array<SeenCaller, kNodeSlots> seen_{};
};

}  // namespace tarn
