// The console started from the pane's shell, as a sysop starts it: the
// command line, the process ID it leaves, the shell's modes after it, and a
// start held in the start-up key wait.
#pragma once

#include <filesystem>
#include <string>

#include "bbs_tree.h"
#include "tmux_driver.h"

namespace e2e {

// The command line that starts the console in `dir` with every signal at its
// default action (whatever the test was started with) and no core file, its
// process ID into tarn.pid; the shell says its status after it.
inline std::string console_line(const std::string& dir) {
  return "ulimit -c 0; cd " + quote(dir) + " && env --default-signal sh -c 'echo $$ >tarn.pid && exec \"$0\"' " +
         quote(tarn_binary()) + "; echo status=$?";
}

// The console's process ID, which the run wrote into tarn.pid in `dir`.
inline std::string console_pid(const std::string& dir) {
  std::string pid = testutil::read_file(dir + "tarn.pid");
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  return pid;
}

// Types a check of the terminal's modes into the pane's shell: echo and
// line editing must be back.
inline bool shell_modes_back(Tmux& t) {
  t.type_line("clear; case \"$(stty -a)\" in *-icanon*|*' -echo '*) echo modes-lost;; *) echo modes-$((6*7))-back;; esac");
  return t.wait_for_text("modes-42-back", 5.0);
}

// A console started from the shell in a tree of its own without the BBS's
// configuration, so that it waits for a key at start-up; `waiting`: it
// showed "...press any key to continue".
struct KeyWaitStart {
  KeyWaitStart() : t(tree.top()) {
    std::filesystem::remove(tree.top() + "bbs/bbbscfg4.001");
    t.type_line(console_line(tree.top()));
    waiting = t.wait_for_text("...press any key to continue");
    pid = console_pid(tree.top());
  }
  bool signal(int sig) { return run("kill -" + std::to_string(sig) + " " + pid) == 0; }
  BbsTree tree;
  Tmux t;
  std::string pid;
  bool waiting = false;
};

}  // namespace e2e
