// One reading of a large user file for the callers looked up together: the
// processor time of find_callers for 1, 4 and 32 callers over 100,000
// users whose names share their first eight bytes with the callers' (as on
// the large BBS of bench/console_cost.sh), the file's pages out of the
// processor's caches as they are after a second of other work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/feature_states.h"
#include "bbs_files.h"
#include "core/state.h"
#include "lastcallers/last_callers.h"

namespace {

constexpr int kUsers = 100000;

struct LookupBench {
  LookupBench() {
    std::string users;
    users.reserve(static_cast<std::size_t>(kUsers) * 273);
    for (int i = 0; i < kUsers; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "MEMBER %06d", i);
      users += benchutil::user_record(name);
    }
    benchutil::write_file(tree.dir + "bbbsuser.dat", users);
    sys.config.config_dir = tree.dir;
    sys.config.log_file = "-";
    sys.bbbs.user_path = tree.dir + "bbbsuser.dat";
  }
  benchutil::Tree tree;
  tarn::System sys;
  tarn::FeatureStates features{sys};
};

// Writes 64 MiB, more than the processor's caches hold.
void evict_caches(std::vector<char>& junk) {
  for (std::size_t i = 0; i < junk.size(); i += 64) ++junk[i];
  benchmark::ClobberMemory();
}

void BM_ReadingForCallers(benchmark::State& state) {
  LookupBench b;
  const int callers = static_cast<int>(state.range(0));
  // Callers spread over the file, the last of them near its end.
  std::vector<std::string> names;
  for (int k = 0; k < callers; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "Member %06d", kUsers - 1 - k * (kUsers / callers) / 2);
    names.push_back(name);
  }
  std::vector<char> junk(std::size_t{64} << 20);
  std::vector<std::optional<tarn::UserRecord>> found;
  for (auto _ : state) {
    state.PauseTiming();
    evict_caches(junk);
    state.ResumeTiming();
    if (!tarn::find_callers(b.sys, names, found)) state.SkipWithError("no user file");
    benchmark::DoNotOptimize(found.data());
  }
}
BENCHMARK(BM_ReadingForCallers)->Arg(1)->Arg(4)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
