// Faults for the file change hook (platform::set_file_change_hook), in the
// way of SQLite's test file system: the Nth change from the moment a plan is
// armed ends the process (a crash) or fails with EIO or ENOSPC, once or
// together with every change after it; and a log of every change made.
//
//   for (const testutil::Fault& fault : testutil::kFaults)
//     for (int n = 1; n <= changes + 1; ++n) {
//       ... in a child: testutil::arm_fault(fault, n); do the work ...
//       ... check the files ...
//     }
#pragma once

#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/file.h"

namespace testutil {

struct Fault {
  const char* name;
  int error;        // 0: the process ends at the change (exit status 9)
  bool persistent;  // every change after the Nth fails too
};

inline constexpr Fault kFaults[] = {
    {"crash", 0, false},
    {"EIO once", EIO, false},
    {"ENOSPC once", ENOSPC, false},
    {"EIO from then on", EIO, true},
    {"ENOSPC from then on", ENOSPC, true},
};

// The Nth change from now (1 the next one) gets `fault`.
inline void arm_fault(const Fault& fault, int nth) {
  tarn::platform::set_file_change_hook(
      [fault, left = nth](tarn::platform::Change, const std::string&, const std::string&) mutable {
        if (--left > 0) return 0;
        if (fault.error == 0) ::_exit(9);
        return left == 0 || fault.persistent ? fault.error : 0;
      });
}

struct ChangeRecord {
  tarn::platform::Change kind;
  std::string path;
  std::string to;
};

// Every change from now on goes to `log` (and goes ahead).
inline void log_changes(std::vector<ChangeRecord>& log) {
  tarn::platform::set_file_change_hook(
      [&log](tarn::platform::Change kind, const std::string& path, const std::string& to) {
        log.push_back({kind, path, to});
        return 0;
      });
}

// Counts the changes from now on (and lets them go ahead).
inline void count_changes(int& count) {
  tarn::platform::set_file_change_hook(
      [&count](tarn::platform::Change, const std::string&, const std::string&) {
        ++count;
        return 0;
      });
}

inline void clear_change_hook() { tarn::platform::set_file_change_hook(nullptr); }

// Clears the hook at the end of a scope.
struct ChangeHookGuard {
  ChangeHookGuard() = default;
  ChangeHookGuard(const ChangeHookGuard&) = delete;
  ChangeHookGuard& operator=(const ChangeHookGuard&) = delete;
  ~ChangeHookGuard() { clear_change_hook(); }
};

}  // namespace testutil
