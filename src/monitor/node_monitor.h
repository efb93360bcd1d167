// The node status monitor: scans the BBS node status file, keeps NodeState
// current, logs run-state changes, restarts nodes after the restart delay and
// hands the beginning and end of every call to the last-callers database.
#pragma once

#include <cstddef>

#include "core/state.h"

namespace tarn {

// Size of one record of the node status file.
inline constexpr std::size_t kNodeStatusRecordSize = 58;

// Offsets and widths of the node status record's fields, for the monitor's
// reader and the own node's presence writer.
namespace node_status {
inline constexpr std::size_t kSpeedMark = 2;
inline constexpr std::size_t kActivity = 3;
inline constexpr std::size_t kSpeed = 4;
inline constexpr std::size_t kLoginTime = 8;  // hour * 256 + minute
inline constexpr std::size_t kNick = 12;
inline constexpr std::size_t kNickSize = 12;
inline constexpr std::size_t kUserName = 24;
inline constexpr std::size_t kUserNameSize = 34;
static_assert(kUserName + kUserNameSize == kNodeStatusRecordSize);
}  // namespace node_status

// One scan of the node status file, holding the screen lock throughout. At
// its end, when a redraw is pending, the main loop is woken.
void node_status_scan(System& sys);

// Thread body: asks for a first redraw, then scans every node_rate
// milliseconds until a stop is requested.
void monitor_thread(System& sys);

}  // namespace tarn
