// Cost of the end of one call as the monitor handles it: the logout record
// appended to a full last-callers database (so every call trims it) and the
// bulletin rewritten, with 200 and 20,000 records kept.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/feature_states.h"
#include "core/state.h"
#include "lastcallers/bulletin.h"
#include "lastcallers/last_callers.h"

namespace {

// One 125-byte record with a name, a city and a non-zero speed, packed here
// byte by byte.
std::string call_record(int i) {
  std::string b(125, '\0');
  std::string name = "CALLER " + std::to_string(i);
  b.replace(0, name.size(), name);
  b.replace(60, 4, "TOWN");
  b[120] = static_cast<char>(1 + i % 8);
  b[121] = static_cast<char>(0x80);
  b[122] = static_cast<char>(0x70);  // 28800
  return b;
}

struct CallEndBench {
  explicit CallEndBench(int records) {
    char tmpl[] = "/tmp/tarn-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    dir += "/";
    std::string user(273, '\0');
    user.replace(0, 10, "JOHN SMITH");
    std::ofstream(dir + "bbbsuser.dat", std::ios::binary) << user;
    std::string db;
    db.reserve(static_cast<std::size_t>(records) * 125);
    for (int i = 0; i < records; ++i) db += call_record(i);
    std::ofstream(dir + "tarnlcu.dat", std::ios::binary) << db;
    sys.config.config_dir = dir;
    sys.config.log_file = "-";
    sys.config.lc_entries = records;
    sys.config.lcb_entries = 15;
    sys.config.lcb_local = 1;
    sys.config.lcb_file = dir + "lastcallers.ans";
    sys.bbbs.user_path = dir + "bbbsuser.dat";
    sys.wake = [] {};
  }
  ~CallEndBench() { std::filesystem::remove_all(dir); }
  std::string dir;
  tarn::System sys;
  tarn::FeatureStates features{sys};
};

void BM_CallEnd(benchmark::State& state) {
  CallEndBench b(static_cast<int>(state.range(0)));
  // As in the monitor's scan, with the screen lock held.
  b.sys.screen_lock.lock();
  for (auto _ : state) {
    tarn::record_logout(b.sys, 28800, 1, "JOHN SMITH");
    tarn::write_lc_bulletin(b.sys);
  }
  b.sys.screen_lock.unlock();
}
BENCHMARK(BM_CallEnd)->Arg(200)->Arg(20000);

}  // namespace
