// The statistics record through the usage table, drawn on a headless
// 80 x 25 screen. The input is bbbsstat.dat. The counts must be read at
// their offsets (what the file does not cover as 0), the table must show
// the seven dates and the exit bar, and the screen is cleared after the key.
#include "screens/usage_stats.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "console/console.h"
#include "console/terminal.h"
#include "core/state.h"
#include "console_system.h"
#include "fuzz_util.h"

namespace {

std::uint32_t u32_or_zero(const std::string& b, std::size_t off) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    const std::size_t at = off + static_cast<std::size_t>(i);
    v = (v << 8) | (at < b.size() ? static_cast<unsigned char>(b[at]) : 0u);
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ScratchDir& dir = fuzz::scratch();
  const std::string file = fuzz::bytes_of(data, size);
  dir.write("bbbsstat.dat", file);

  const tarn::StatsRecord r = tarn::parse_stats_record(data, size);
  for (std::size_t d = 0; d < 7; ++d) {
    const tarn::StatsDay& day = r.days[d];
    const std::size_t at = 72 * d;
    fuzz::check(day.users.calls == u32_or_zero(file, at + 8) && day.users.msgs == u32_or_zero(file, at + 12) &&
                    day.sysop.calls == u32_or_zero(file, at + 32) && day.sysop.msgs == u32_or_zero(file, at + 36) &&
                    day.net.calls == u32_or_zero(file, at + 56) && day.net.msgs == u32_or_zero(file, at + 60),
                "the counts are read at their offsets");
  }

  fuzz::ConsoleSystem cs;
  auto& term = cs.term;
  auto& con = cs.con;
  auto& sys = cs.sys;
  sys->now = [] { return std::time_t{1703441109}; };  // 24.12.2023
  sys->bbbs.stat_path = dir.file("bbbsstat.dat");
  term->push_key(' ');
  std::lock_guard<tarn::platform::ScreenLock> hold(sys->screen_lock);
  tarn::show_usage_stats(*sys);
  fuzz::check(term->pending_keys() == 0, "the table waits for a key");
  const std::string shown = fuzz::screen_text(term->last_presented);
  for (const char* date : {"18.12.23", "21.12.23", "24.12.23"})
    fuzz::check(shown.find(date) != std::string::npos, "the table shows the week's dates");
  fuzz::check(shown.find("press any key to exit") != std::string::npos, "the table ends with the exit bar");
  fuzz::check(fuzz::screen_text(con->screen).find_first_not_of(" \n") == std::string::npos,
              "the screen is cleared after the key");
  return 0;
}
