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

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/file.h"
#include "power_loss.h"

namespace testutil {

struct Fault {
  const char* name;
  int error;                // 0: the process ends at the change (exit status 9)
  bool persistent;          // every change after the Nth fails too
  bool power_loss = false;  // the crash loses what had not reached the disk
};

// A power loss at a change past the last loses the power after the work:
// what it finished must have reached the disk.
inline constexpr Fault kFaults[] = {
    {"crash", 0, false},
    {"EIO once", EIO, false},
    {"ENOSPC once", ENOSPC, false},
    {"EIO from then on", EIO, true},
    {"ENOSPC from then on", ENOSPC, true},
    {"power loss", 0, false, true},
};

// The Nth change from now (1 the next one) gets `fault`. A power loss is
// applied by run_in_child (or after_child) once the child is gone.
inline void arm_fault(const Fault& fault, int nth) {
  if (fault.power_loss) {
    PowerLoss::arm(nth);
    return;
  }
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
  bool over_a_file = false;  // a rename onto a name where a file stood
};

// Every change from now on goes to `log` (and goes ahead).
inline void log_changes(std::vector<ChangeRecord>& log) {
  tarn::platform::set_file_change_hook(
      [&log](tarn::platform::Change kind, const std::string& path, const std::string& to) {
        struct stat st;
        log.push_back({kind, path, to, !to.empty() && ::lstat(to.c_str(), &st) == 0});
        return 0;
      });
}

// Each rename over a file in `log` comes after a sync of the file renamed,
// with no write or truncation of it between, and is followed by a sync of
// the directory: a crash then finds the old file or the whole new one.
// Returns how many such renames there were.
inline int expect_each_rename_over_a_file_synced(const std::vector<ChangeRecord>& log) {
  using tarn::platform::Change;
  int renames = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].kind != Change::Rename || !log[i].over_a_file) continue;
    ++renames;
    bool synced = false;
    for (std::size_t j = i; j-- > 0;) {
      if (log[j].path != log[i].path) continue;
      if (log[j].kind == Change::Sync) synced = true;
      if (log[j].kind == Change::Sync || log[j].kind == Change::Write || log[j].kind == Change::Truncate) break;
    }
    EXPECT_TRUE(synced) << "change " << i << ": " << log[i].path << " renamed over " << log[i].to
                        << " after its last write, not after a sync";
    const std::string dir = log[i].to.substr(0, log[i].to.rfind('/') + 1);
    bool dir_synced = false;
    for (std::size_t j = i + 1; j < log.size() && !dir_synced; ++j) {
      dir_synced = log[j].kind == Change::Sync && log[j].path == dir;
    }
    EXPECT_TRUE(dir_synced) << "change " << i << ": no sync of " << dir << " after the rename";
  }
  return renames;
}

// Counts the changes from now on (and lets them go ahead).
inline void count_changes(int& count) {
  tarn::platform::set_file_change_hook(
      [&count](tarn::platform::Change, const std::string&, const std::string&) {
        ++count;
        return 0;
      });
}

// In the parent, once a child is gone: when the child was armed with a power
// loss, its files are put into a state the disk may hold after it (from a
// generator seeded once per test process, so a run repeats itself).
inline void after_child() {
  static std::mt19937_64 rng(20270104);
  PowerLoss::apply(rng);
}

// Runs `body` in a forked child (which ends when it returns) and waits for
// it at most `seconds`; the child's exit status (9 after a crash fault), or
// -1 when it did not exit, which fails the test. A power loss the child was
// armed with is applied.
inline int run_in_child(const std::function<void()>& body, int seconds = 60) {
  PowerLoss::shadow();
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  EXPECT_GT(child, 0) << "fork";
  if (child <= 0) return -1;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  pid_t got = 0;
  while ((got = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (got != child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ADD_FAILURE() << "the child did not end within " << seconds << " s";
    after_child();
    return -1;
  }
  after_child();
  EXPECT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
