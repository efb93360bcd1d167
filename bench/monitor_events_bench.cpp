// What a login costs on a BBS of any size and how soon it shows:
//  - the time from writing a node status record to the node's row showing
//    the caller in the screen model (median and max over many logins), with
//    changes heard (events) and polled, at node_rate 100 and 5000;
//  - a login and a logout with 100,000 users in the user file, the caller
//    last (the whole file read);
//  - the end of a call with 100,000 users and 20,000 calls kept (lookup,
//    trim and bulletin);
//  - the first page of the last-callers screen (key a) over 1,000,000 calls,
//    with the growth of the process's peak memory.
// Built against a tree without heard changes, only the polled runs exist.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "lastcallers/bulletin.h"
#include "lastcallers/last_callers.h"
#include "screens/last_callers.h"
#include "monitor/node_monitor.h"
#include "platform/thread.h"

#if __has_include("platform/watch.h")
#define TARN_BENCH_EVENTS 1
#endif

namespace {

using namespace benchutil;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 43;

// A System over a BBS of 43 running nodes, with a headless console.
struct Bbs {
  explicit Bbs(int users) : term(80, 25), con(term) {
    sys.console = &con;
    con.lock = &sys.screen_lock;
    sys.config.config_dir = tree.dir;
    sys.config.log_file = "-";
    sys.config.screen_rate = 100;
    sys.config.saver_timeout = -1;
    sys.config.lc_entries = 20000;
    sys.config.lcb_entries = -1;
    sys.config.restart_delay = 60;
    sys.config.restart_mode = 1;
    benchutil::write_bbs(sys, tree.dir, kNodes, users);
  }
  Tree tree;
  tarn::console::HeadlessTerminal term;
  tarn::console::Console con;
  tarn::System sys;
  tarn::FeatureStates features{sys};
  tarn::MainState ms;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// args: node_rate, events (1) or polled (0), logins.
void BM_LoginToScreen(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const bool events = state.range(1) != 0;
  const int logins = static_cast<int>(state.range(2));
#ifndef TARN_BENCH_EVENTS
  if (events) {
    state.SkipWithError("no heard changes in this tree");
    return;
  }
#endif
  Bbs b(logins + 10);
  b.sys.config.node_rate = rate;
#ifdef TARN_BENCH_EVENTS
  b.sys.watch_limit = events ? -1 : 0;
#endif
  benchutil::RowWatcher rows(b.sys, b.ms);
  tarn::platform::Thread monitor;
  monitor.start(65536, [&] { tarn::monitor_thread(b.sys); });
  auto await = [&](int node, const std::string& name, Clock::time_point& at) {
    const std::optional<Clock::time_point> seen_at = rows.await();
    if (!seen_at) {
      state.SkipWithError(("the row of node " + std::to_string(node) + " never showed " + name).c_str());
      return false;
    }
    at = *seen_at;
    return true;
  };
  auto expect = [&](int node, const std::string& name) { rows.expect(node, name); };
  // The first scan has drawn the empty table.
  std::this_thread::sleep_for(std::chrono::milliseconds(rate + 200));
  std::vector<double> ms;
  std::srand(1);
  for (auto _ : state) {
    for (int i = 0; i < logins; ++i) {
      const int node = 1 + i % 10;
      char name[32];
      user_name(name, i);
      expect(node, name);
      const Clock::time_point written = Clock::now();
      write_record(b.sys.bbbs.node_status_path, node, status_record(1, name));
      Clock::time_point shown;
      if (!await(node, name, shown)) break;
      ms.push_back(std::chrono::duration<double, std::milli>(shown - written).count());
      expect(node, "");
      write_record(b.sys.bbbs.node_status_path, node, status_record(0, ""));
      if (!await(node, "", shown)) break;
      // The next login comes alone, as logins do, not within node_rate of
      // the last write, and at no fixed phase of a polling monitor's scans.
      std::this_thread::sleep_for(std::chrono::milliseconds(rate + 20 + std::rand() % rate));
    }
  }
  tarn::request_stop(b.sys);
  monitor.join(60000);
  rows.stop();
  state.counters["median_ms"] = median(ms);
  state.counters["max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
  state.counters["logins"] = static_cast<double>(ms.size());
}
BENCHMARK(BM_LoginToScreen)
    ->Args({100, 1, 200})
    ->Args({100, 0, 200})
    ->Args({5000, 1, 6})
    ->Args({5000, 0, 6})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The caller last of 100,000: the lookup reads the whole user file.
void BM_LoginAndLogout(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  Bbs b(users);
  // The appends are not trimmed here: the trim's cost is BM_CallEnd's.
  b.sys.config.lc_entries = -1;
  char name[32];
  user_name(name, users - 1);
  b.sys.screen_lock.lock();
  for (auto _ : state) {
    tarn::record_login(b.sys, 1, name);
    tarn::record_logout(b.sys, 28800, 1, b.sys.nodes[1].login_name);
  }
  b.sys.screen_lock.unlock();
}
BENCHMARK(BM_LoginAndLogout)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond);

// The end of a call as the monitor handles it on a large BBS: 100,000 users
// (the caller last, so the lookup reads the whole user file), 20,000 calls
// kept (so the append trims the database) and the bulletin rewritten.
void BM_CallEndLargeBbs(benchmark::State& state) {
  Bbs b(100000);
  b.sys.config.lc_entries = 20000;
  b.sys.config.lcb_entries = 15;
  b.sys.config.lcb_file = b.tree.dir + "lastcallers.ans";
  {
    std::string db;
    db.reserve(20000u * 125u);
    for (int i = 0; i < 20000; ++i) db += call_record(i);
    write_file(tarn::lc_path(b.sys.config), db);
  }
  const std::string name = "USER 099999";
  b.sys.screen_lock.lock();
  tarn::record_login(b.sys, 1, name);
  for (auto _ : state) {
    tarn::record_logout(b.sys, 28800, 1, b.sys.nodes[1].login_name);
    tarn::write_lc_bulletin(b.sys);
  }
  b.sys.screen_lock.unlock();
}
BENCHMARK(BM_CallEndLargeBbs)->Unit(benchmark::kMillisecond);

long peak_kib() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Key a over the database, n at the first "--more--": the first page.
void BM_LastCallersFirstPage(benchmark::State& state) {
  const int calls = static_cast<int>(state.range(0));
  Bbs b(1);
  b.sys.config.lc_entries = -1;
  {
    // Written a piece at a time, so that the peak before the screen is not
    // the size of the database.
    std::ofstream out(tarn::lc_path(b.sys.config), std::ios::binary | std::ios::trunc);
    std::string piece;
    for (int i = 0; i < calls; ++i) {
      std::string rec(125, '\0');
      std::snprintf(rec.data(), 30, "CALLER %d", i);
      rec[120] = static_cast<char>(1 + i % 8);
      piece += rec;
      if (piece.size() >= 1 << 20 || i == calls - 1) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        piece.clear();
      }
    }
  }
  const long before = peak_kib();
  b.sys.screen_lock.lock();
  for (auto _ : state) {
    b.term.push_keys("n ");
    tarn::show_last_callers(b.sys, tarn::kAllNodes);
  }
  b.sys.screen_lock.unlock();
  // The benchmark runs this function more than once; the peak stays from
  // the first run, so the growth is kept across runs.
  static long growth = 0;
  growth = std::max(growth, peak_kib() - before);
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}
BENCHMARK(BM_LastCallersFirstPage)->Arg(100)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
