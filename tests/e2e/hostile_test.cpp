// Hostile files and stray signals: what a sysop (or an intruder) can put at
// the BBS's names, and signals from another terminal, against the real
// binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bbs_tree.h"
#include "console_shell.h"
#include "tmux_driver.h"
#include "texts.h"

namespace e2e {
namespace {

// The activity byte of node n's record in the node status file.
int activity_of(const BbsTree& tree, int n) {
  const std::string f = testutil::read_file(tree.node_dir() + "bbbsnode");
  const std::size_t at = static_cast<std::size_t>(58 * (n - 1) + 3);
  return at < f.size() ? static_cast<unsigned char>(f[at]) : -1;
}

class Hostile : public ::testing::Test {
 protected:
  // A tree with node 2 as the node person's own node.
  void make_tree() {
    tree_ = std::make_unique<BbsTree>();
    set_setting(tree_->top(), 10, "2");
  }
  void start() {
    if (!tree_) make_tree();
    tmux_ = std::make_unique<Tmux>(tree_->top());
    std::remove((tree_->top() + "tarn.pid").c_str());
    tmux_->type_line(console_line(tree_->top()));
    ASSERT_TRUE(tmux_->wait_for_text(kTitle)) << tmux_->dump();
    pid_ = console_pid(tree_->top());
    ASSERT_FALSE(pid_.empty());
  }
  Tmux& t() { return *tmux_; }
  bool main_screen() { return t().row(2) == kHeader; }
  bool signal(int sig) { return run("kill -" + std::to_string(sig) + " " + pid_) == 0; }
  bool ended_with(int status) { return t().wait_for_text("status=" + std::to_string(status)); }
  bool quit() {
    t().keys("Escape");
    return ended_with(0);
  }
  void TearDown() override {
    if (tmux_ && !pid_.empty()) {
      t().keys("Escape");
      t().wait_for([&] { return run("kill -0 " + pid_ + " 2>/dev/null") != 0; }, 5.0);
    }
  }

  std::unique_ptr<BbsTree> tree_;
  std::unique_ptr<Tmux> tmux_;
  std::string pid_;
};

// A signal from another terminal whose default ends the process: the
// terminal's modes come back and the node person leaves its node first; the
// process then ends by that signal (the shell's status 128 + its number).
TEST_F(Hostile, EndingSignalsGiveTheTerminalBackAndClearThePresence) {
  for (int sig : {SIGUSR2, SIGALRM, SIGQUIT, SIGABRT}) {
    SCOPED_TRACE(sig);
    tree_.reset();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(t().wait_for([&] { return activity_of(*tree_, 2) == 1; })) << "the node person never came";
    ASSERT_TRUE(t().wait_for([&] { return main_screen(); })) << t().dump();
    ASSERT_TRUE(signal(sig));
    ASSERT_TRUE(ended_with(128 + sig)) << t().dump();
    EXPECT_EQ(activity_of(*tree_, 2), 0) << "the own node still shows the node person";
    EXPECT_TRUE(shell_modes_back(t())) << t().dump();
  }
}

// The same signals while the start-up key wait has the terminal raw.
TEST(HostileStart, SignalsDuringTheStartUpKeyWait) {
  for (int sig : {SIGQUIT, SIGABRT, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE(sig);
    KeyWaitStart start;
    ASSERT_TRUE(start.waiting) << start.t.dump();
    ASSERT_FALSE(start.pid.empty());
    ASSERT_TRUE(start.signal(sig));
    ASSERT_TRUE(start.t.wait_for_text("status=" + std::to_string(128 + sig))) << start.t.dump();
    EXPECT_TRUE(shell_modes_back(start.t)) << start.t.dump();
  }
}

// SIGTSTP in the start-up key wait: the shell has its terminal back while
// the console is stopped; after fg the wait goes on and a key ends it.
TEST(HostileStart, StopDuringTheStartUpKeyWait) {
  KeyWaitStart start;
  Tmux& t = start.t;
  const std::string& pid = start.pid;
  ASSERT_TRUE(start.waiting) << t.dump();
  ASSERT_FALSE(pid.empty());
  ASSERT_TRUE(start.signal(SIGTSTP));
  EXPECT_TRUE(shell_modes_back(t)) << t.dump();
  t.type_line("clear; fg");
  ASSERT_TRUE(t.wait_for([&] { return run("grep -q '^State:.*S' /proc/" + pid + "/status") == 0; }))
      << "the key wait did not go on";
  t.literal("k");
  // The shell gave up the rest of the command line at the stop: no status
  // is said, the process is seen to end.
  ASSERT_TRUE(t.wait_for([&] { return run("kill -0 " + pid + " 2>/dev/null") != 0; })) << t.dump();
  EXPECT_TRUE(shell_modes_back(t)) << t.dump();
}

// SIGTSTP while the console runs: the shell gets its terminal back; fg
// brings the console back whole, drawn anew over what the shell wrote, and
// its keys work again.
TEST_F(Hostile, StopAndContinueRepaintTheConsole) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(t().wait_for([&] { return main_screen(); })) << t().dump();
  ASSERT_TRUE(signal(SIGTSTP));
  EXPECT_TRUE(shell_modes_back(t())) << t().dump();
  EXPECT_FALSE(t().screen_contains(kTitle));
  t().type_line("clear; fg");
  ASSERT_TRUE(t().wait_for([&] { return main_screen() && t().screen_contains(kTitle); })) << t().dump();
  t().literal("x");
  ASSERT_TRUE(t().wait_for_text("is unknown")) << t().dump();
  t().literal(" ");
  ASSERT_TRUE(t().wait_for([&] { return !t().screen_contains("is unknown"); })) << t().dump();
  // The shell gave up the rest of the command line at the stop, so no
  // status is said: the Esc exit shows in the log and the cleared screen.
  t().keys("Escape");
  ASSERT_TRUE(t().wait_for([&] {
    return testutil::read_file(tree_->log_path()).find("Tarn/2 quit.") != std::string::npos && !t().screen_contains(kTitle);
  })) << t().dump();
  EXPECT_TRUE(shell_modes_back(t())) << t().dump();
}

// A FIFO at a name the console reads fails as a missing file: the command
// that reads it comes back, the console keeps answering its keys, and Esc
// ends it.
TEST_F(Hostile, AFifoAtAReadNameFreezesNothing) {
  struct Case {
    const char* name;   // below the tree's top
    const char* keys;   // the command that reads it ("" for the monitor's scans)
    std::string shows;  // what the command shows until a key, "" for nothing
  };
  const std::string& kViewer = testtext::kShortExit;  // the log viewer's exit bar
  const Case cases[] = {
      {"bbs/node/bbbsnode", "", ""},        {"bbs/node/bbbsrun.1", "", ""}, {"bbs/data/bbbsstat.dat", "u", ""},
      {"bbs/data/bbbsuser.dat", "g", ""},   {"tarnlcu.dat", "a", ""},       {"tarn.log", "v", kViewer},
      {"bbs/logs/node1.log", "l", kViewer}, {"bbs/bull/bull1", "b1\r", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree_ = std::make_unique<BbsTree>();
    std::filesystem::create_directories(tree_->top() + "bbs/bull");
    const std::string path = tree_->top() + c.name;
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(t().wait_for([&] { return main_screen(); })) << t().dump();
    for (const char* k = c.keys; *k != '\0'; ++k) {
      if (*k == '\r') {
        t().keys("Enter");
      } else {
        t().literal(std::string(1, *k));
      }
    }
    // A screen the command opens is waited for: until it shows, the main
    // screen still looks as if the command had come back.
    if (!c.shows.empty()) {
      ASSERT_TRUE(t().wait_for_text(c.shows)) << t().dump();
    }
    // Whatever the command shows (a screen, a window) goes with a key at a
    // time until the main screen is back.
    const auto back = [&] {
      return main_screen() && !t().screen_contains("press any key") && !t().screen_contains("--more--");
    };
    bool is_back = false;
    for (int i = 0; i < 10 && !(is_back = t().wait_for(back, 1.5)); ++i) t().literal("n");
    ASSERT_TRUE(is_back) << "the command did not come back: " << t().dump();
    t().literal("x");
    ASSERT_TRUE(t().wait_for_text("is unknown")) << t().dump();
    t().literal(" ");
    ASSERT_TRUE(t().wait_for([&] { return !t().screen_contains("is unknown"); })) << t().dump();
    ASSERT_TRUE(quit()) << t().dump();
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));  // left as it was
  }
}

// A link at a name the node person changes: its own message file (which a
// take cuts) or the node status file (which its presence goes into). The
// file behind the link is left whole, and one window says why.
TEST_F(Hostile, ALinkAtAChangedNameIsRefusedAndShown) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string messages;
  for (int i = 0; i < 3; ++i) {
    std::string r(340, '\0');
    testutil::store16(r, 0, 1);
    testutil::store_text(r, 4, "message " + std::to_string(i));
    testutil::store_text(r, 260, "ANNA");
    messages += r;
  }
  const Case cases[] = {
      {"bbs/node/bbbsmsg.2", messages},
      {"bbs/node/bbbsnode", std::string(3 * 58, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_tree();
    const std::string path = tree_->top() + c.name;
    const std::string target = tree_->top() + "elsewhere";
    testutil::write_file(target, c.bytes);
    std::filesystem::remove(path);
    std::filesystem::create_symlink(target, path);
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string text = path + " is a link! Tarn/2 does not write through it.";
    ASSERT_TRUE(t().wait_for_text("is a link!")) << t().dump();
    // Polls of the node person go on meanwhile: the window stays the one.
    const std::string log_path = tree_->log_path();
    ASSERT_TRUE(t().wait_for([&] { return testutil::read_file(log_path).find(text) != std::string::npos; }))
        << testutil::read_file(log_path);
    t().literal(" ");
    ASSERT_TRUE(t().wait_for([&] { return main_screen() && !t().screen_contains("is a link!"); })) << t().dump();
    EXPECT_EQ(testutil::read_file(target), c.bytes);
    t().keys("Escape");
    ASSERT_TRUE(ended_with(0)) << t().dump();
    EXPECT_EQ(testutil::read_file(target), c.bytes);
    const std::string log = testutil::read_file(log_path);
    const std::size_t at = log.find(text);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(log.find(text, at + 1), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace e2e
