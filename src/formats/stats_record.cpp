#include "formats/stats_record.h"

#include <cstring>

#include "formats/record_layout.h"

namespace tarn {
namespace {

// A count block: its two counters at their offsets; the other bytes are
// not read.
constexpr std::size_t kBlockSize = 24;
using CountsColumn = record::Column<StatsCounts>;
constexpr CountsColumn kCountsLayout[] = {
    {{8, 4}, &StatsCounts::calls},
    {{12, 4}, &StatsCounts::msgs},
};
static_assert(record::fits(kCountsLayout, kBlockSize));

// A day: its three count blocks, one after the other, each read with the
// block table above.
struct BlockColumn {
  le::Field field;
  StatsCounts StatsDay::*member;
};
constexpr BlockColumn kDayLayout[] = {
    {{0, kBlockSize}, &StatsDay::users},
    {{24, kBlockSize}, &StatsDay::sysop},
    {{48, kBlockSize}, &StatsDay::net},
};
constexpr bool day_is_whole() {
  std::size_t at = 0;
  for (const BlockColumn& c : kDayLayout) {
    if (c.field.offset != at || c.field.size != kBlockSize) return false;
    at += c.field.size;
  }
  return at == stats_layout::kDaySize;
}
static_assert(day_is_whole());

}  // namespace

StatsRecord parse_stats_record(const unsigned char* bytes, std::size_t size) {
  unsigned char rec[kStatsRecordSize] = {};
  std::memcpy(rec, bytes, size < kStatsRecordSize ? size : kStatsRecordSize);
  StatsRecord r;
  for (int d = 0; d < stats_layout::kDays; ++d) {
    const unsigned char* day = rec + stats_layout::kDaySize * static_cast<std::size_t>(d);
    StatsDay& out = r.days[static_cast<std::size_t>(d)];
    for (const BlockColumn& c : kDayLayout) out.*c.member = record::decode(kCountsLayout, day + c.field.offset);
  }
  return r;
}

}  // namespace tarn
