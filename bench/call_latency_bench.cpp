// How soon calls show and keys are answered while calls are recorded, and
// how long the user screens keep the screen lock:
//  - login and logout from their write to the node's row in the screen
//    model, over 1,000 calls with 200 kept (every call trims, and syncs),
//    with changes heard, at node_rate 100: median, 99th percentile and max;
//  - a key (one without a command: what it waits for is the screen lock)
//    from its press to its answer on the large BBS (100,000 users, 20,000
//    calls kept) while calls begin and end every 20 ms on 43 nodes;
//  - the longest the screen lock is held while the user sheet's search
//    (a name that matches nothing) and the user-base statistics run over
//    100,000 users, as a thread that takes the lock every 0.1 ms waits.
// Only interfaces that the console has long had are used, so the same
// file builds beside any earlier tree.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/feature_states.h"
#include "app/tick_loop.h"
#include "bbs_files.h"
#include "row_watcher.h"
#include "console/console.h"
#include "core/main_state.h"
#include "core/state.h"
#include "monitor/node_monitor.h"
#include "platform/thread.h"
#include "screens/user_db_stats.h"
#include "screens/user_sheet.h"

namespace {

using namespace benchutil;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 43;

// A BBS of 43 running nodes, `users` users and `kept` calls kept (the
// database full, so every call trims it), on the disk of /var/tmp (syncs
// cost what they cost there), with a headless console.
struct Bbs {
  Bbs(int users, int kept) : term(80, 25), con(term) {
    char tmpl[] = "/var/tmp/tarn-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    dir += "/";
    sys.console = &con;
    con.lock = &sys.screen_lock;
    sys.config.config_dir = dir;
    sys.config.log_file = "-";
    sys.config.node_rate = 100;
    sys.config.screen_rate = 100;
    sys.config.saver_timeout = -1;
    sys.config.lc_entries = kept;
    sys.config.lcb_entries = 15;
    sys.config.lcb_local = 1;
    sys.config.lcb_file = dir + "lastcallers.ans";
    sys.config.restart_delay = 60;
    sys.config.restart_mode = 1;
    benchutil::write_bbs(sys, dir, kNodes, users);
    std::string db;
    db.reserve(static_cast<std::size_t>(kept) * 125);
    for (int i = 0; i < kept; ++i) db += call_record(i);
    write_file(dir + "tarnlcu.dat", db);
  }
  ~Bbs() { std::filesystem::remove_all(dir); }
  void start_monitor() { monitor.start(65536, [this] { tarn::monitor_thread(sys); }); }
  void stop_monitor() {
    tarn::request_stop(sys);
    monitor.join(60000);
  }
  std::string dir;
  tarn::console::HeadlessTerminal term;
  tarn::console::Console con;
  tarn::System sys;
  tarn::FeatureStates features{sys};
  tarn::MainState ms;
  tarn::platform::Thread monitor;
};

struct Spread {
  double median = 0, p99 = 0, max = 0;
};
Spread spread(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  s.max = v.back();
  return s;
}

void report(benchmark::State& state, const char* what, const std::vector<double>& ms) {
  const Spread s = spread(ms);
  const std::string w(what);
  state.counters[w + "_median_ms"] = s.median;
  state.counters[w + "_p99_ms"] = s.p99;
  state.counters[w + "_max_ms"] = s.max;
}

// args: calls, calls kept.
void BM_CallsOnScreen(benchmark::State& state) {
  const int calls = static_cast<int>(state.range(0));
  Bbs b(1000, static_cast<int>(state.range(1)));
  benchutil::RowWatcher rows(b.sys, b.ms);
  b.start_monitor();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> logins, logouts;
  // Writes a record and waits until its row shows `name`; the time taken.
  auto shown_after = [&](int node, const std::string& name, const std::string& rec) -> double {
    rows.expect(node, name);
    const Clock::time_point written = Clock::now();
    write_record(b.sys.bbbs.node_status_path, node, rec);
    const std::optional<Clock::time_point> seen_at = rows.await();
    if (!seen_at) return -1;
    return std::chrono::duration<double, std::milli>(*seen_at - written).count();
  };
  std::srand(1);
  for (auto _ : state) {
    for (int i = 0; i < calls; ++i) {
      const int node = 1 + i % 10;
      char name[32];
      user_name(name, std::rand() % 1000);
      const double in = shown_after(node, name, status_record(1, name));
      if (in < 0) {
        state.SkipWithError("a login never showed");
        break;
      }
      logins.push_back(in);
      // Writes come apart by more than node_rate (writes closer than that
      // are taken together by design) and at no fixed phase.
      std::this_thread::sleep_for(std::chrono::milliseconds(105 + std::rand() % 30));
      const double out = shown_after(node, "", status_record(0, ""));
      if (out < 0) {
        state.SkipWithError("a logout never showed");
        break;
      }
      logouts.push_back(out);
      std::this_thread::sleep_for(std::chrono::milliseconds(105 + std::rand() % 30));
    }
  }
  b.stop_monitor();
  rows.stop();
  report(state, "login", logins);
  report(state, "logout", logouts);
  state.counters["calls"] = static_cast<double>(logouts.size());
  state.counters["stored"] = static_cast<double>(std::filesystem::file_size(b.dir + "tarnlcu.dat") / 125);
}
BENCHMARK(BM_CallsOnScreen)->Args({1000, 200})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Calls begin and end on the 43 nodes, one change every 20 ms, until `stop`.
void busy_bbs(Bbs& b, std::atomic<bool>& stop) {
  std::vector<bool> on(kNodes + 1, false);
  unsigned seed = 7;
  while (!stop.load()) {
    const int node = 1 + static_cast<int>(rand_r(&seed) % kNodes);
    char name[32];
    user_name(name, static_cast<int>(rand_r(&seed) % 100000));
    write_record(b.sys.bbbs.node_status_path, node, on[node] ? status_record(0, "") : status_record(1, name));
    on[node] = !on[node];
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void BM_KeyWhileBusy(benchmark::State& state) {
  Bbs b(100000, 20000);
  b.start_monitor();
  std::atomic<bool> stop{false};
  std::thread bbs([&] { busy_bbs(b, stop); });
  std::vector<double> ms;
  for (auto _ : state) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      b.term.push_keys("z");
      const Clock::time_point pressed = Clock::now();
      tarn::tick_key(b.sys, b.ms);
      b.sys.screen_lock.unlock();
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - pressed).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  stop = true;
  bbs.join();
  b.stop_monitor();
  report(state, "key", ms);
  state.counters["keys"] = static_cast<double>(ms.size());
}
BENCHMARK(BM_KeyWhileBusy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// arg: 0 the sheet's search, 1 the statistics.
void BM_UserScreenLockHold(benchmark::State& state) {
  Bbs b(100000, 1);
  std::atomic<bool> stop{false};
  std::vector<double> waits;
  std::thread watcher([&] {
    while (!stop.load()) {
      const Clock::time_point asked = Clock::now();
      b.sys.screen_lock.lock();
      const Clock::time_point got = Clock::now();
      b.sys.screen_lock.unlock();
      waits.push_back(std::chrono::duration<double, std::milli>(got - asked).count());
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  for (auto _ : state) {
    b.sys.screen_lock.lock();
    // The keys that close the screen (and answer any "--more--").
    b.term.push_keys("    ");
    if (state.range(0) == 0) {
      tarn::show_user_sheet(b.sys, "NOBODY AT ALL");
    } else {
      tarn::show_user_db_stats(b.sys);
    }
    b.sys.screen_lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  watcher.join();
  report(state, "lock_wait", waits);
}
BENCHMARK(BM_UserScreenLockHold)->Arg(0)->Arg(1)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
