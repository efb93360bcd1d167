// The call history screen (w, W): when the BBS is busy, drawn from every
// call in tarnlcu.dat: calls per hour of the day for each day of the week
// as shade blocks, the busiest hour and the total, and below them the calls
// of each of the last 30 days as a row of bars.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "console/screen.h"
#include "core/state.h"

namespace tarn {

inline constexpr int kHistoryDays = 30;

struct CallHistory {
  // [weekday][hour] in local time, Monday first.
  std::array<std::array<std::uint32_t, 24>, 7> week{};
  // Calls that began on each of the last 30 local days, today last.
  std::array<std::uint32_t, kHistoryDays> days{};
  std::uint64_t total = 0;
  std::time_t today = 0;  // the start of today, local time
};

// Tallies the whole records of a tarnlcu.dat image by their login time (a
// piece of a record at the end is not counted); `now` says which days are
// the last 30.
CallHistory tally_calls(const unsigned char* bytes, std::size_t size, std::time_t now);

// The tally of the database at `path` (none when it cannot be opened),
// looked through in place.
CallHistory read_call_history(const std::string& path, std::time_t now);

// Draws the chart on the whole screen, in the colours of `scheme`, leaving
// the last row free for the exit bar.
void draw_call_history(console::Screen& s, const CallHistory& h, int scheme);

// The screen: reads tarnlcu.dat, draws, waits for a key. Main thread,
// screen lock held.
void show_call_history(System& sys);

}  // namespace tarn
