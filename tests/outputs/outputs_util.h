// Helpers of the status file tests: node rows with hostile names, and the
// real tools that read what the console writes.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "outputs/status_files.h"

namespace tarn {

// `count` node rows: every third on line with a name that holds Ä, Ö (code
// page 850 0x8E, 0x99), <, & and ", one down, the rest not running.
inline StatusSnapshot hostile_rows(int count) {
  StatusSnapshot s;
  s.time = 1703441109;
  for (int n = 1; n <= count; ++n) {
    StatusRow r;
    r.node = n;
    r.state = n % 5 == 0 ? RunState::Down : n % 2 == 0 ? RunState::Running : RunState::NotRunning;
    if (n % 3 == 1) {
      r.activity = 7;
      r.activity_text = "Reading <msgs> & \"files\"";
      r.name = "\x8E" "ke \x99sten <b>&\"" + std::to_string(n) + "\"";
      r.nick = "\x99&<" + std::to_string(n);
      r.speed = n == 1 ? 0 : 33600;
      r.speed_mark = n == 4 ? 1 : 0;
      r.since = 1703441109 - 600;
    } else {
      r.activity_text = "Nobody";
    }
    s.rows.push_back(r);
  }
  return s;
}

// The name and nick of row n of hostile_rows, in UTF-8.
inline std::string hostile_name(int n) { return "\xC3\x84ke \xC3\x96sten <b>&\"" + std::to_string(n) + "\""; }
inline std::string hostile_nick(int n) { return "\xC3\x96&<" + std::to_string(n); }

// Runs a command line through /bin/sh; its exit status and what it printed.
inline int run_shell(const std::string& command, std::string& output) {
  output.clear();
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, got);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool have_program(const std::string& name) {
  std::string out;
  return run_shell("command -v " + name, out) == 0;
}

}  // namespace tarn
