// Drives the real binaries in a private tmux server (own socket, escape-time
// 0, an 80 x 25 window) and reads the screen back with capture-pane.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "texts.h"

namespace e2e {

// The programs under test: the ones named by the environment variables
// TARN_BINARY and BBS_SIM_BINARY when set (a release build, say), else the
// ones built beside these tests.
inline std::string program(const char* variable, const char* built) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] != '\0' ? value : built;
}
inline const std::string& tarn_binary() {
  static const std::string path = program("TARN_BINARY", TARN_BINARY);
  return path;
}
inline const std::string& bbs_sim_binary() {
  static const std::string path = program("BBS_SIM_BINARY", BBS_SIM_BINARY);
  return path;
}

// Runs a shell command; returns its exit status and, when asked, its output.
inline int run(const std::string& cmd, std::string* out = nullptr) {
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single-quotes a word for the shell.
inline std::string quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

class Tmux {
 public:
  explicit Tmux(const std::string& workdir, int width = 80, int height = 25) : workdir_(workdir) {
    static int counter = 0;
    socket_ = "/tmp/tarn-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    conf_ = socket_ + ".conf";
    testutil::write_file(conf_,
                         "set -g escape-time 0\n"
                         "set -g default-terminal tmux-256color\n"
                         "set -g status off\n"
                         "set -g history-limit 0\n");
    run(tmux() + " new-session -d -s main -x " + std::to_string(width) + " -y " + std::to_string(height) +
        " -c " + quote(workdir) + " 'env -i PATH=/usr/bin:/bin HOME=/tmp TERM=tmux-256color LANG=C.UTF-8 sh'");
    run(tmux() + " set-option -t main remain-on-exit on >/dev/null 2>&1");
  }
  ~Tmux() {
    run(tmux() + " kill-server >/dev/null 2>&1");
    std::remove(conf_.c_str());
    std::remove(socket_.c_str());
  }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Types a line into the pane's shell.
  void type_line(const std::string& line) {
    run(tmux() + " send-keys -t main -l " + quote(line));
    run(tmux() + " send-keys -t main Enter");
  }
  // Sends tmux key names (Up, Escape, C-c, ...) or literal text.
  void keys(const std::string& names) { run(tmux() + " send-keys -t main " + names); }
  void literal(const std::string& text) { run(tmux() + " send-keys -t main -l " + quote(text)); }
  void resize(int width, int height) {
    run(tmux() + " resize-window -t main -x " + std::to_string(width) + " -y " + std::to_string(height));
  }

  // The pane's terminal device, and the process ID of its shell.
  std::string pane_tty() { return display("#{pane_tty}"); }
  long pane_pid() { return std::atol(display("#{pane_pid}").c_str()); }
  // Whether the pane's cursor keys are in application mode (smkx sent and
  // not yet taken back): Up then arrives as ESC O A.
  bool keypad_on() { return display("#{keypad_cursor_flag}") == "1"; }

  // Copies everything the program sends to the terminal into a file, until
  // stop_pipe().
  void pipe_to(const std::string& path) { run(tmux() + " pipe-pane -o -t main " + quote("cat >> " + quote(path))); }
  void stop_pipe() { run(tmux() + " pipe-pane -t main"); }

  // The screen as rows of text (UTF-8); with `escapes`, with colour escapes.
  std::vector<std::string> screen(bool escapes = false) {
    std::string out;
    run(tmux() + " capture-pane -p -t main" + (escapes ? " -e" : ""), &out);
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      rows.push_back(out.substr(start, end - start));
      start = end + 1;
    }
    return rows;
  }
  std::string row(int y) {
    auto rows = screen();
    return y < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(y)] : std::string();
  }
  bool screen_contains(const std::string& text) {
    for (const auto& r : screen())
      if (r.find(text) != std::string::npos) return true;
    return false;
  }
  // Polls until the predicate holds or about `seconds` have passed.
  bool wait_for(const std::function<bool()>& pred, double seconds = 10.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
  }
  bool wait_for_text(const std::string& text, double seconds = 10.0) {
    return wait_for([&] { return screen_contains(text); }, seconds);
  }
  std::string dump() {
    std::string s;
    for (const auto& r : screen()) s += r + "\n";
    return s;
  }

 private:
  std::string tmux() const { return "tmux -u -S " + quote(socket_) + " -f " + quote(conf_); }
  std::string display(const std::string& format) {
    std::string out;
    run(tmux() + " display-message -p -t main " + quote(format), &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string workdir_;
  std::string socket_;
  std::string conf_;
};

// The title bar the console draws first, and the node table's heading row.
using testtext::kTitle;
inline const std::string& kHeader = testtext::kNodeTableHeader;

// Starts tarn from the pane's shell in `dir` (after the words of `env`, if
// any) and waits for its title.
inline void start_tarn(Tmux& t, const std::string& dir, const std::string& env = "") {
  t.type_line("cd " + quote(dir) + " && " + env + (env.empty() ? "" : " ") + quote(tarn_binary()) + "; echo status=$?");
  ASSERT_TRUE(t.wait_for_text(kTitle)) << t.dump();
}

// One run of the console, started from the pane's shell in `dir`, which
// holds its tarn.cfg. The shell says "status=N" when the console has ended;
// the console's process ID is kept, so that a test signals its own process
// and no other.
class ConsoleRun {
 public:
  ConsoleRun(Tmux& tmux, const std::string& dir) : tmux_(tmux), dir_(dir) {}

  // Types the command line; true once the title shows. A `wrapper` is a
  // command put in front that ends by running (exec) the rest of its words.
  bool start(const std::string& wrapper = "") {
    const std::string pid_file = dir_ + "/tarn.pid";
    std::remove(pid_file.c_str());
    tmux_.type_line("cd " + quote(dir_) + " && " + (wrapper.empty() ? "" : wrapper + " ") +
                    "sh -c 'echo $$ >tarn.pid && exec \"$0\"' " + quote(tarn_binary()) + "; echo status=$?");
    if (!tmux_.wait_for_text(kTitle)) return false;
    pid_ = std::atol(testutil::read_file(pid_file).c_str());
    return pid_ > 0;
  }
  // Esc; true once the shell reports exit status 0.
  bool quit() {
    tmux_.keys("Escape");
    return ended_with("status=0");
  }
  // At a test's end: Esc, and a short wait for the shell's report, whatever
  // the status (the test has said what it expects).
  void stop() {
    tmux_.keys("Escape");
    tmux_.wait_for_text("status=", 5.0);
  }
  bool ended_with(const std::string& status_text) { return tmux_.wait_for_text(status_text); }
  // Sends a signal to the console's process.
  bool signal(int sig) const { return pid_ > 0 && ::kill(pid_, sig) == 0; }

 private:
  Tmux& tmux_;
  std::string dir_;
  pid_t pid_ = 0;
};

}  // namespace e2e
