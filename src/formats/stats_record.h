// The BBS statistics file bbbsstat.dat: calls and messages of the last seven
// days (entry 6 today, 5 yesterday, 0 six days ago), each split into ordinary
// users, the SysOp and network traffic. Only its first 504 bytes are read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarn {

inline constexpr std::size_t kStatsRecordSize = 504;

// The record is seven days of kDaySize bytes, day d at kDaySize * d; a day
// holds three count blocks (users, SysOp, network), and each block its two
// counters. The layout tables are beside the decoder.
namespace stats_layout {
inline constexpr int kDays = 7;
inline constexpr std::size_t kDaySize = 72;
inline constexpr int kToday = 6;
inline constexpr int kYesterday = 5;
}  // namespace stats_layout
static_assert(stats_layout::kDaySize * stats_layout::kDays == kStatsRecordSize);

struct StatsCounts {
  std::uint32_t calls = 0;
  std::uint32_t msgs = 0;
};

struct StatsDay {
  StatsCounts users;
  StatsCounts sysop;
  StatsCounts net;
};

struct StatsRecord {
  std::array<StatsDay, stats_layout::kDays> days{};
};

// The record from the first `size` bytes of the file; what they do not cover
// reads as 0. The file is never written, so the record has no encoder.
StatsRecord parse_stats_record(const unsigned char* bytes, std::size_t size);

}  // namespace tarn
