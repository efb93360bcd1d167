// The exit statuses of tarn, for service managers and scripts.
#pragma once

namespace tarn {

inline constexpr int kExitOk = 0;      // the console ended (Esc, an interrupt), or an option did its work
inline constexpr int kExitFailed = 1;  // a start failed, or --check or --list found it would
inline constexpr int kExitUsage = 2;   // an unknown option

}  // namespace tarn
