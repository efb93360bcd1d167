// The call history chart over any tarnlcu.dat. The input: "now" (four bytes,
// little-endian), then the database. Every whole record is counted once in
// the week and at most once in the last 30 days; the chart is drawn on a
// screen of 80 x 25 and on a larger one without writing outside them.
#include "screens/call_history.h"

#include <cstdint>
#include <numeric>
#include <string>

#include "console/screen.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::time_t now = static_cast<std::time_t>(data[0] | (data[1] << 8) | (data[2] << 16) |
                                                   (static_cast<std::uint32_t>(data[3]) << 24));
  const std::string db = fuzz::bytes_of(data + 4, size - 4);
  const tarn::CallHistory h =
      tarn::tally_calls(reinterpret_cast<const unsigned char*>(db.data()), db.size(), now);
  std::uint64_t week = 0;
  for (const auto& day : h.week) week = std::accumulate(day.begin(), day.end(), week);
  const std::uint64_t month = std::accumulate(h.days.begin(), h.days.end(), std::uint64_t{0});
  fuzz::check(h.total == db.size() / 125, "every whole record is counted, a piece is not");
  fuzz::check(week == h.total, "each call is in one hour of one weekday");
  fuzz::check(month <= h.total, "no call counts twice in the last 30 days");
  for (int scheme = 0; scheme < 4; scheme += 3) {
    tarn::console::Screen small(80, 25);
    tarn::draw_call_history(small, h, scheme);
    fuzz::check(small.y() <= 23, "the last row is left for the exit bar");
    tarn::console::Screen large(160, 60);
    tarn::draw_call_history(large, h, scheme);
  }
  return 0;
}
