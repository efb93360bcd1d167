// The one System of the tests, in a temporary directory: a fixed clock the
// test moves, counted wake-ups, retry pauses counted instead of slept, a
// console of the given size on the recording terminal (or none), and the
// screen lock held by the test's thread or not. The area fixtures build on
// it and add only their files and settings.
#pragma once

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/feature_states.h"
#include "console/console.h"
#include "core/main_state.h"
#include "core/state.h"
#include "recording_terminal.h"
#include "test_util.h"

namespace tarn {

struct SystemOptions {
  int width = 80;
  int height = 25;
  // The System has the console (else sys.console stays null: texts for
  // standard error go there).
  bool console = true;
  // The console gives the screen lock up while it waits for a key.
  bool console_takes_lock = false;
  // The test's thread holds the screen lock from the start, as the main
  // thread does while a key's command runs.
  bool hold_lock = true;
  std::time_t clock = 1703441109;  // 24.12.2023 18:05:09 UTC
};

struct SystemFixture {
  explicit SystemFixture(const SystemOptions& o = {}) : term(o.width, o.height), con(term), clock(o.clock) {
    setenv("TZ", "UTC", 1);
    tzset();
    if (o.console) sys.console = &con;
    if (o.console_takes_lock) con.lock = &sys.screen_lock;
    sys.now = [this] { return clock; };
    sys.wake = [this] { ++wakes; };
    sys.sleep = [this](int ms) {
      {
        std::lock_guard<std::mutex> hold(pauses_mu);
        pauses.push_back(ms);
      }
      ++sleeps;
      if (on_sleep) on_sleep();
    };
    if (o.hold_lock) sys.screen_lock.lock();
  }
  ~SystemFixture() {
    if (sys.screen_lock.held_by_me()) sys.screen_lock.unlock();
  }
  SystemFixture(const SystemFixture&) = delete;
  SystemFixture& operator=(const SystemFixture&) = delete;

  std::string path(const std::string& name) const { return tmp.file(name); }
  void write(const std::string& name, const std::string& bytes) const { testutil::write_file(tmp.file(name), bytes); }
  std::string read(const std::string& name) const { return testutil::read_file(tmp.file(name)); }
  console::Screen& screen() { return con.screen; }

  testutil::TempDir tmp;
  testutil::RecordingTerminal term;
  console::Console con;
  System sys;
  FeatureStates features{sys};
  MainState ms;
  std::time_t clock;
  std::atomic<int> wakes{0};
  // The pauses of the retries, counted instead of slept (read them once the
  // threads that retry have ended), and their number.
  std::vector<int> pauses;
  std::atomic<int> sleeps{0};
  // Runs inside every retry pause (on whichever thread retries).
  std::function<void()> on_sleep;

 private:
  std::mutex pauses_mu;
};

}  // namespace tarn
