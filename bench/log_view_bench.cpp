// Time from the v key to the first screen of a large log, ended with n at the
// first "--more--": the viewer reads from the end, so the size of the file
// must not matter. The log (1 GiB of real lines, or 64 MiB when the disk is
// short) is written once when the benchmark starts.
#include <benchmark/benchmark.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/feature_states.h"
#include "console/console.h"
#include "core/state.h"
#include "screens/log_viewer.h"

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

struct BigLog {
  BigLog() {
    char tmpl[] = "/tmp/tarn-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/tarn.log";
    struct statvfs fs {};
    std::uint64_t free_bytes = statvfs(dir.c_str(), &fs) == 0 ? std::uint64_t{fs.f_bavail} * fs.f_frsize : 0;
    const std::uint64_t target = free_bytes > 3 * kGiB ? kGiB : 64ull << 20;
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    char line[96];
    for (std::uint64_t written = 0, n = 1; written < target;) {
      chunk.clear();
      while (chunk.size() < (1u << 20)) {
        int len = std::snprintf(line, sizeof line, "12:34 05.06.24 Status of node %llu changed to 'running'.\r\n",
                                static_cast<unsigned long long>(n++ % 43 + 1));
        chunk.append(line, static_cast<std::size_t>(len));
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      written += chunk.size();
    }
    out.close();
    size = std::filesystem::file_size(path);
  }
  ~BigLog() { std::filesystem::remove_all(dir); }
  std::string dir;
  std::string path;
  std::uintmax_t size = 0;
};

BigLog& big_log() {
  static BigLog log;
  return log;
}

void BM_FirstScreenOfLargeLog(benchmark::State& state) {
  BigLog& log = big_log();
  tarn::console::HeadlessTerminal term(80, 25);
  tarn::console::Console con(term);
  tarn::System sys;
  tarn::FeatureStates features{sys};
  sys.console = &con;
  sys.config.log_file = log.path;
  sys.screen_lock.lock();
  for (auto _ : state) {
    term.push_key('n');
    tarn::view_log(sys, log.path);
  }
  sys.screen_lock.unlock();
  const std::string newest = term.last_presented.row_trimmed(1);
  if (newest.find("Status of node") == std::string::npos || term.last_presented.row_trimmed(24) != "--more-- (Y/n/c):")
    state.SkipWithError("the first screen is not the newest lines");
  state.counters["file_MiB"] = static_cast<double>(log.size) / (1 << 20);
}
BENCHMARK(BM_FirstScreenOfLargeLog)->Unit(benchmark::kMicrosecond);

}  // namespace
