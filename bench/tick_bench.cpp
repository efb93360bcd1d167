// Cost of drawing one main-screen tick into the screen model, with and
// without the node rows.
#include <benchmark/benchmark.h>

#include "app/feature_states.h"
#include "console/console.h"
#include "app/tick_loop.h"
#include "core/main_state.h"
#include "core/state.h"

namespace {

struct Bench {
  Bench() : con(term) {
    sys.console = &con;
    sys.config.screen_rate = 100;
    sys.config.log_file = "-";
    sys.bbbs.node_count = 14;
    sys.bbbs.stat_path = "/nonexistent/bbbsstat.dat";
    // Fills slots 1 to 14, matching node_count; slot 0 keeps its defaults.
    for (int n = 1; n <= 14; ++n) {
      tarn::NodeState& s = sys.nodes[static_cast<std::size_t>(n)];
      // Nodes 1 to 11 get activities 1 to 11, node 12 wraps to 0, and 13 and 14 get 1 and 2.
      s.activity = static_cast<std::uint8_t>(n % 12);
      s.speed = 28800;
      s.user_name = "SOME CALLER";
      s.nick = "nick";
    }
  }
  // Members are built in this order: term must precede con, and sys must precede features, since
  // each is passed to the next one's constructor.
  tarn::console::HeadlessTerminal term;
  tarn::console::Console con;
  tarn::System sys;
  tarn::FeatureStates features{sys};
  tarn::MainState ms;
};

void BM_IdleTick(benchmark::State& state) {
  Bench b;
  for (auto _ : state) tarn::tick_draw(b.sys, b.ms);
}
BENCHMARK(BM_IdleTick);

void BM_TickWithNodeRows(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    // Set inside the loop so that every timed tick starts with a redraw pending.
    b.sys.redraw_pending = true;
    tarn::tick_draw(b.sys, b.ms);
  }
}
BENCHMARK(BM_TickWithNodeRows);

}  // namespace
