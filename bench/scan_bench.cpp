// Cost of one node monitor scan over a status file of 43 idle nodes, half of
// them with a live run marker.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/feature_states.h"
#include "core/state.h"
#include "monitor/node_monitor.h"

namespace {

struct ScanBench {
  ScanBench() {
    char tmpl[] = "/tmp/tarn-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    dir += "/";
    std::ofstream(dir + "bbbsnode", std::ios::binary) << std::string(58 * 43, '\0');
    for (int n = 1; n <= 43; n += 2) std::ofstream(dir + "bbbsrun." + std::to_string(n)) << getpid() << "\r\n";
    sys.bbbs.node_count = 43;
    sys.bbbs.node_dir = dir;
    sys.bbbs.node_status_path = dir + "bbbsnode";
    sys.config.log_file = "-";
    sys.config.restart_delay = 1;
    sys.config.lcb_entries = -1;
    sys.wake = [] {};
  }
  ~ScanBench() { std::filesystem::remove_all(dir); }
  std::string dir;
  tarn::System sys;
  tarn::FeatureStates features{sys};
};

void BM_IdleScan(benchmark::State& state) {
  ScanBench b;
  tarn::node_status_scan(b.sys);  // the first scan logs the run states
  for (auto _ : state) tarn::node_status_scan(b.sys);
}
BENCHMARK(BM_IdleScan);

}  // namespace
