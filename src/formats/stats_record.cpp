/*
 * Turns the raw bytes of the statistics file into counts per day, from a zero-filled copy that
 * makes short input read as 0.
 */
#include "formats/stats_record.h"

#include <cstring>

namespace tarn {
namespace {

StatsCounts counts_at(const unsigned char* block) {
  return StatsCounts{le::u32(block, stats_layout::calls), le::u32(block, stats_layout::msgs)};
}

}  // namespace

StatsRecord parse_stats_record(const unsigned char* bytes, std::size_t size) {
  unsigned char rec[kStatsRecordSize] = {};
  std::memcpy(rec, bytes, size < kStatsRecordSize ? size : kStatsRecordSize);
  StatsRecord r;
  for (int d = 0; d < stats_layout::kDays; ++d) {
    // Today, d = 6, starts at 72 * 6 = 432, so its net calls lie at 432 + 48 + 8 = 488.
    const unsigned char* day = rec + stats_layout::kDaySize * static_cast<std::size_t>(d);
    StatsDay& out = r.days[static_cast<std::size_t>(d)];
    out.users = counts_at(day + stats_layout::users.offset);
    out.sysop = counts_at(day + stats_layout::sysop.offset);
    out.net = counts_at(day + stats_layout::net.offset);
  }
  return r;
}

}  // namespace tarn
