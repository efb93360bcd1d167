// The BBS statistics file bbbsstat.dat: calls and messages of the last seven
// days (entry 6 today, 5 yesterday, 0 six days ago), each split into ordinary
// users, the SysOp and network traffic. Only its first 504 bytes are read.
// And the usage statistics screen (u, U) that tables them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/state.h"

namespace tarn {

inline constexpr std::size_t kStatsRecordSize = 504;

// Byte offsets of the record.
namespace stats_layout {
inline constexpr int kDays = 7;
inline constexpr std::size_t kDaySize = 72;   // day d at kDaySize * d
inline constexpr std::size_t kUsers = 0;      // count blocks of 24 bytes within a day
inline constexpr std::size_t kSysop = 24;
inline constexpr std::size_t kNet = 48;
inline constexpr std::size_t kCalls = 8;      // fields within a block
inline constexpr std::size_t kMsgs = 12;
inline constexpr int kToday = 6;
inline constexpr int kYesterday = 5;
}  // namespace stats_layout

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
// reads as 0.
StatsRecord parse_stats_record(const unsigned char* bytes, std::size_t size);

// Reads the file, draws the seven days dated by calendar days back from
// today's local date, the average of the six days before today and the
// seven days' totals, waits for a key and clears the screen.
// Nothing at all when the file cannot be opened. Main thread, screen lock
// held.
void show_usage_stats(System& sys);

}  // namespace tarn
