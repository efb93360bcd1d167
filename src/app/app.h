// Start-up, the two ways out, and the worker threads.
#pragma once

namespace tarn {

// Exit statuses.
inline constexpr int kExitOk = 0;      // the console ended (Esc, an interrupt), or an option did its work
inline constexpr int kExitFailed = 1;  // a start failed, or --check or --list found it would
inline constexpr int kExitUsage = 2;   // an unknown option

// The main program: returns the exit status.
int tarn_main(int argc, char** argv);

}  // namespace tarn
