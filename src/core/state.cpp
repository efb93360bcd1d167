/*
 * Holds the shared plumbing of the console's threads: replaceable system hooks, waits that a stop
 * or a message can cut short, rounds that remember failed opens, and the queue of operator
 * messages. stop_mu guards the message file counter and the poke callback, and stop_cv wakes the
 * waiting threads. The screen lock guards the message queue: other threads put messages in, and
 * the console thread shows them. A file round belongs to the thread that began it, and that thread
 * must end it.
 */
#include "core/state.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <unistd.h>

#include "console/console.h"
#include "console/prompts.h"
#include "platform/process.h"
#include "platform/file_system.h"
#include "platform/signals.h"
#include "platform/time.h"

namespace tarn {

System::System()
    : boot_time([] { return platform::boot_time_now(); }),
      now([] { return platform::now_seconds(); }),
      now_ms([] { return platform::now_milliseconds(); }),
      wake([] { platform::send_wake(); }),
      sleep([](int ms) { platform::sleep_ms(ms); }),
      file_system_type([](const std::string& dir) { return platform::file_system_type(dir); }) {}

System::~System() = default;

void wake_monitor(System& sys) {
  // The callback runs with stop_mu held, so it must not take that mutex itself.
  std::lock_guard<std::mutex> lk(sys.stop_mu);
  if (sys.stop_poke) sys.stop_poke();
}

void begin_file_round(System& sys) {
  for (System::FileRound& r : sys.file_rounds) {
    std::thread::id none{};
    // The exchange claims a free slot in one step, so two threads starting together cannot get the
    // same one. From then on the list belongs to this thread and needs no lock.
    if (r.owner.compare_exchange_strong(none, std::this_thread::get_id())) {
      r.failed_opens.clear();
      return;
    }
  }
  assert(false && "more threads in rounds than slots");
}

void end_file_round(System& sys) {
  for (System::FileRound& r : sys.file_rounds) {
    if (r.owner.load() != std::this_thread::get_id()) continue;
    // Cleared before the slot is given up: once the owner is reset, another thread may claim it
    // and use the list.
    r.failed_opens.clear();
    r.owner.store(std::thread::id{});
    return;
  }
  assert(false && "no round of this thread");
}

void begin_scan(System& sys) {
  assert(sys.screen_lock.held_by_me());
  begin_file_round(sys);
}

void end_scan(System& sys) {
  assert(sys.screen_lock.held_by_me());
  end_file_round(sys);
}

bool open_retry(System& sys, platform::File& f, const std::string& path, platform::Access access,
                platform::Share share, platform::Mode mode, platform::RetryPolicy policy) {
  System::FileRound* round = nullptr;
  for (System::FileRound& r : sys.file_rounds) {
    if (r.owner.load() == std::this_thread::get_id()) round = &r;
  }
  const std::pair<std::string, platform::Access> key{path, access};
  // A path that has failed in this round fails at once, without going through the retries and
  // pauses again. Access is part of the key, so a failed open for reading does not block one for
  // writing. Outside a round nothing is remembered.
  if (round != nullptr && std::find(round->failed_opens.begin(), round->failed_opens.end(), key) !=
                              round->failed_opens.end()) {
    f.close();
    return false;
  }
  if (platform::open_retry(f, path, access, share, mode, policy, sys.sleep)) return true;
  if (round != nullptr) round->failed_opens.push_back(key);
  return false;
}

bool wait_for_stop(System& sys, int ms) {
  std::unique_lock<std::mutex> lk(sys.stop_mu);
  // True as soon as a stop is asked for, even before the call; false when the time runs out. The
  // predicate also covers spurious wake-ups.
  return sys.stop_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return sys.stopping.load(); });
}

void request_stop(System& sys) {
  {
    std::lock_guard<std::mutex> lk(sys.stop_mu);
    // Set under the mutex so that a waiter cannot test the flag, miss the notification and then
    // sleep its full time.
    sys.stopping = true;
    if (sys.stop_poke) sys.stop_poke();
  }
  sys.stop_cv.notify_all();
}

bool wait_for_stop_or_message(System& sys, int ms, std::uint64_t& seen) {
  std::unique_lock<std::mutex> lk(sys.stop_mu);
  sys.stop_cv.wait_for(lk, std::chrono::milliseconds(ms),
                       [&] { return sys.stopping.load() || sys.message_file_changes != seen; });
  // Changes made before the call count as well, and several are taken as one: with `seen` at 3 and
  // the counter at 5 it returns at once and leaves 5. A message and a timeout both return false.
  seen = sys.message_file_changes;
  return sys.stopping.load();
}

std::string watched_directory_text(const System& sys, const WatchedDirectory& d) {
  if (!d.polled) return d.dir + ": events";
  return d.dir + ": polled every " + std::to_string(sys.config.node_rate) + " ms: " + d.why;
}

std::string watch_mode_text(const System& sys) {
  switch (sys.watch_mode.load()) {
    case WatchMode::Events:
      // Whole seconds, rounded down: 1500 ms shows as 1 s.
      return "events (inotify, pidfd), full scan every " + std::to_string(sys.full_scan_ms / 1000) + " s";
    case WatchMode::Polling: {
      std::string text = "polling every " + std::to_string(sys.config.node_rate) + " ms";
      if (!sys.polling_reason.empty()) text += ": " + sys.polling_reason;
      return text;
    }
    case WatchMode::NotStarted: break;
  }
  return "not started";
}

void note_message_file_change(System& sys) {
  {
    std::lock_guard<std::mutex> lk(sys.stop_mu);
    ++sys.message_file_changes;
  }
  sys.stop_cv.notify_all();
}

namespace {

bool on_console_thread(const System& sys) { return sys.console != nullptr && sys.console->on_console_thread(); }

void queue_message(System& sys, OperatorMessage m) {
  assert(sys.screen_lock.held_by_me());
  for (const OperatorMessage& waiting : sys.operator_messages) {
    // A message already waiting is not queued twice, and one that finds the queue full is dropped.
    // Neither wakes the main loop.
    if (waiting == m) return;
  }
  if (sys.operator_messages.size() >= kMaxOperatorMessages) return;
  sys.operator_messages.push_back(std::move(m));
  if (sys.wake) sys.wake();
}

}  // namespace

// Before there is a console the text goes straight to stderr and needs no lock; after that the
// caller must hold the screen lock, whichever thread it is.
void write_stderr(System& sys, std::string_view text) {
  if (sys.console == nullptr) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return;
  }
  if (!on_console_thread(sys)) {
    queue_message(sys, {false, std::string(text)});
    return;
  }
  assert(sys.screen_lock.held_by_me());
  sys.console->screen.put(text);
}

// Without a console the message is queued too, so a caller that is not on the console thread needs
// the screen lock.
void notify_operator(System& sys, std::string_view text) {
  if (!on_console_thread(sys)) {
    queue_message(sys, {true, std::string(text)});
    return;
  }
  console::show_message(*sys.console, text);
}

void show_operator_messages(System& sys, bool windows_only) {
  assert(sys.screen_lock.held_by_me() && on_console_thread(sys));
  auto& queue = sys.operator_messages;
  for (;;) {
    // Searches from the front each time, because the queue may have changed while a window was up.
    // With windows_only, plain texts stay queued in their order.
    auto it = std::find_if(queue.begin(), queue.end(),
                           [&](const OperatorMessage& m) { return m.window || !windows_only; });
    if (it == queue.end()) return;
    // It stays queued while on show, so that a worker repeating it meanwhile
    // (a window's key wait gives the lock up) does not queue it again.
    const OperatorMessage m = *it;
    if (m.window) {
      console::show_message(*sys.console, m.text);
    } else {
      sys.console->screen.put(m.text);
    }
    // Looked up again by value, since `it` may no longer be valid after the window.
    auto shown = std::find(queue.begin(), queue.end(), m);
    if (shown != queue.end()) queue.erase(shown);
  }
}

}  // namespace tarn
