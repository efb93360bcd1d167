// The call history screen over a large tarnlcu.dat: 100,000 calls, one
// every five minutes or so over a year, tallied and drawn into the screen
// model, must take well under 50 ms (the time a key may take to answer).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "console/screen.h"
#include "platform/file.h"
#include "screens/call_history.h"

namespace {

constexpr int kCalls = 100000;
constexpr std::time_t kNow = 1703441109;

std::string database() {
  std::string db(static_cast<std::size_t>(kCalls) * 125, '\0');
  std::uint32_t t = static_cast<std::uint32_t>(kNow) - 365u * 86400u;
  std::uint32_t step = 12345;
  for (int i = 0; i < kCalls; ++i) {
    // Irregular gaps averaging about five minutes.
    step = step * 1103515245u + 12345u;
    t += 60 + (step >> 16) % 510;
    const std::size_t at = static_cast<std::size_t>(i) * 125 + 90;
    for (int b = 0; b < 4; ++b) db[at + static_cast<std::size_t>(b)] = static_cast<char>((t >> (8 * b)) & 0xFF);
  }
  return db;
}

void BM_CallHistory100k(benchmark::State& state) {
  setenv("TZ", "Europe/Helsinki", 1);  // a zone with summer time: the local hours change
  tzset();
  const std::string db = database();
  tarn::console::Screen screen(80, 25);
  for (auto _ : state) {
    const tarn::CallHistory h =
        tarn::tally_calls(reinterpret_cast<const unsigned char*>(db.data()), db.size(), kNow);
    tarn::draw_call_history(screen, h, 0);
    benchmark::DoNotOptimize(screen.at(35, 2));
  }
  state.counters["calls"] = kCalls;
}
BENCHMARK(BM_CallHistory100k)->Unit(benchmark::kMillisecond);

// The same with the database read from a file first, as the screen does.
void BM_CallHistory100kFromFile(benchmark::State& state) {
  setenv("TZ", "Europe/Helsinki", 1);
  tzset();
  char dir[] = "/tmp/tarn-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string path = std::string(dir) + "/tarnlcu.dat";
  if (!tarn::platform::replace_file(path, path + ".tmp", database(), tarn::platform::Mode::Binary)) {
    state.SkipWithError("the database cannot be written");
    return;
  }
  tarn::console::Screen screen(80, 25);
  for (auto _ : state) {
    tarn::draw_call_history(screen, tarn::read_call_history(path, kNow), 0);
    benchmark::DoNotOptimize(screen.at(35, 2));
  }
  tarn::platform::remove_file(path);
  rmdir(dir);
}
BENCHMARK(BM_CallHistory100kFromFile)->Unit(benchmark::kMillisecond);

}  // namespace
