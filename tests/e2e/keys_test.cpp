// Keys that stay alive and a terminal given back whole, against the real
// binary: prompts on a tall node table, the blanker after a long read and at
// a timeout of 0, signals in the start-up key wait, and the cursor keys'
// mode after every way the console can end or stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bbs_tree.h"
#include "console_shell.h"
#include "tmux_driver.h"
#include "texts.h"

namespace e2e {
namespace keys_e2e {

bool all_blank(Tmux& t) {
  for (const auto& r : t.screen())
    if (!r.empty()) return false;
  return true;
}

// One console on a tree of its own in a tmux window of its own.
class KeysE2E : public ::testing::Test {
 protected:
  void start(const TreeSettings& settings = TreeSettings()) {
    if (!tree_) tree_ = std::make_unique<BbsTree>(settings);
    tmux_ = std::make_unique<Tmux>(tree_->top());
    std::remove((tree_->top() + "tarn.pid").c_str());
    t().type_line(console_line(tree_->top()));
    ASSERT_TRUE(t().wait_for_text(kTitle)) << t().dump();
    ASSERT_TRUE(t().wait_for([&] { return main_screen(); })) << t().dump();
    pid_ = console_pid(tree_->top());
    ASSERT_FALSE(pid_.empty());
  }
  Tmux& t() { return *tmux_; }
  bool main_screen() { return t().row(2) == kHeader && t().row(24).rfind("today/yesterday", 0) == 0; }
  bool signal(int sig) { return run("kill -" + std::to_string(sig) + " " + pid_) == 0; }
  bool ended_with(int status) { return t().wait_for_text("status=" + std::to_string(status)); }
  bool gone() {
    return t().wait_for([&] { return run("kill -0 " + pid_ + " 2>/dev/null") != 0; });
  }
  void TearDown() override {
    if (tmux_ && !pid_.empty()) {
      t().keys("Escape");
      t().wait_for([&] { return run("kill -0 " + pid_ + " 2>/dev/null") != 0; }, 5.0);
      if (run("kill -0 " + pid_ + " 2>/dev/null") == 0) signal(SIGKILL);
    }
  }

  std::unique_ptr<BbsTree> tree_;
  std::unique_ptr<Tmux> tmux_;
  std::string pid_;
};

// With fifteen nodes the cursor stands on row 22 when a command runs: every
// prompt opens where it fits, its input row on the screen, over the node
// rows, with the title, the node rows and the status line still drawn
// around it (the number prompts once cleared the screen).
TEST_F(KeysE2E, EveryPromptFitsBesideFifteenNodes) {
  TreeSettings s;
  s.nodes = 15;
  tree_ = std::make_unique<BbsTree>(s);
  tree_->seat(1, "ANNA CALLER", "anna", 2400, 1);
  ASSERT_NO_FATAL_FAILURE(start(s));
  ASSERT_TRUE(t().wait_for_text("ANNA CALLER")) << t().dump();
  struct Case {
    const char* key;
    const char* prompt;
    const char* typed;
    const char* input_row;  // what the input row shows once typed
  };
  const Case cases[] = {
      {"#", "Number of the user whose user data", "12", "║12"},
      {"p", "Name of the user whose user data", "ab", "║ab"},
      {"s", "Message:", "hi", "║ hi"},
      {"S", "Which node should the message be sent to?", "1", "sent to? 1"},
      {"E", "Execute command string for node...?", "1", "node...? 1"},
      {"L", "BBBS log file for node number...?", "1", "number...? 1"},
      {"N", "Last callers of node number...?", "1", "number...? 1"},
      {"b", "Show bulletin number...?", "1", "number...? 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    t().literal(c.key);
    ASSERT_TRUE(t().wait_for_text(c.prompt)) << t().dump();
    t().literal(c.typed);
    ASSERT_TRUE(t().wait_for_text(c.input_row)) << "the input row is not on the screen\n" << t().dump();
    const auto rows = t().screen();
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[0].substr(0, kTitle.size()), kTitle);
    EXPECT_EQ(rows[2], kHeader);
    EXPECT_EQ(rows[4].substr(0, 16), " 1   ANNA CALLER") << t().dump();
    EXPECT_EQ(rows[24].rfind("today/yesterday", 0), 0u) << t().dump();
    int bottom = -1;
    for (int y = 0; y < 25; ++y)
      if (rows[static_cast<std::size_t>(y)].find("╚") != std::string::npos) bottom = y;
    EXPECT_GT(bottom, 0) << "no bottom border on the screen\n" << t().dump();
    // Esc backs out of every prompt; the main screen is whole again.
    t().keys("Escape");
    ASSERT_TRUE(t().wait_for([&] { return !t().screen_contains(c.prompt) && main_screen(); })) << t().dump();
  }
}

// Two Escs that come in one write (one send-keys: tmux writes them to the
// terminal together) are two keys, not an Alt-Esc: the first ends the
// prompt, the second the console.
TEST_F(KeysE2E, TwoEscsInOneWriteAreTwoKeys) {
  ASSERT_NO_FATAL_FAILURE(start());
  t().literal("S");
  ASSERT_TRUE(t().wait_for_text("Which node should the message be sent to?")) << t().dump();
  t().keys("Escape Escape");
  ASSERT_TRUE(ended_with(0)) << t().dump();
  EXPECT_NE(testutil::read_file(tree_->log_path()).find("Tarn/2 quit."), std::string::npos);
  pid_.clear();
}

// The idle count is the time since the last key: a screen read (or a window
// left open) for longer than saver_timeout closes onto a live console, and
// the next key runs its command instead of only waking a blank.
TEST_F(KeysE2E, ALongReadDoesNotBlankAsItCloses) {
  struct Case {
    const char* key;
    const char* shown;
  };
  const Case cases[] = {{"u", "Average (6d)"}, {"x", "is unknown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    tree_.reset();
    TreeSettings s;
    s.saver_timeout = 2;
    ASSERT_NO_FATAL_FAILURE(start(s));
    t().literal(c.key);
    ASSERT_TRUE(t().wait_for_text(c.shown)) << t().dump();
    // Read for longer than the timeout.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(t().screen_contains(c.shown)) << t().dump();
    t().literal(" ");
    ASSERT_TRUE(t().wait_for([&] { return !t().screen_contains(c.shown) && main_screen(); })) << t().dump();
    t().literal("y");
    EXPECT_TRUE(t().wait_for_text("Command \"y\" is unknown", 5.0)) << "the key after the read was swallowed\n"
                                                                   << t().dump();
    t().literal(" ");
    ASSERT_TRUE(t().wait_for([&] { return !t().screen_contains("is unknown"); })) << t().dump();
    // The timeout still holds once no key comes.
    ASSERT_TRUE(t().wait_for([&] { return all_blank(t()); })) << t().dump();
    t().literal("z");
    ASSERT_TRUE(t().wait_for([&] { return main_screen(); })) << t().dump();
    EXPECT_FALSE(t().screen_contains("is unknown")) << "the waking key ran a command";
    signal(SIGTERM);
    ASSERT_TRUE(ended_with(0)) << t().dump();
    pid_.clear();
  }
}

// saver_timeout 0, written or left empty, never blanks: the clock goes on
// and every key runs its command.
TEST_F(KeysE2E, ZeroTimeoutNeverBlanks) {
  for (const char* value : {"0", ""}) {
    SCOPED_TRACE(std::string("saver_timeout \"") + value + "\"");
    tree_ = std::make_unique<BbsTree>();
    set_setting(tree_->top(), 3, value);
    ASSERT_NO_FATAL_FAILURE(start());
    for (const char* key : {"x", "y"}) {
      t().literal(key);
      ASSERT_TRUE(t().wait_for_text(std::string("Command \"") + key + "\" is unknown")) << t().dump();
      t().literal(" ");
      ASSERT_TRUE(t().wait_for([&] { return !t().screen_contains("is unknown") && main_screen(); })) << t().dump();
    }
    // Two turns of the clock without a key, and the console still shows.
    for (int turn = 0; turn < 2; ++turn) {
      const std::string clock = t().row(24).substr(64);
      ASSERT_TRUE(t().wait_for([&] { return main_screen() && t().row(24).substr(64) != clock; }, 3.0)) << t().dump();
    }
    t().keys("Escape");
    ASSERT_TRUE(ended_with(0)) << t().dump();
    pid_.clear();
    tmux_.reset();
  }
}

// A run killed while a bulletin rewrite was held back leaves the bulletin
// calls behind tarnlcu.dat: the next start writes it afresh.
TEST_F(KeysE2E, StartWritesTheBulletinAfresh) {
  tree_ = std::make_unique<BbsTree>();
  // One call of 125 bytes: the name at 0, city at 60, login and logout
  // times at 90 and 94, node at 120, speed at 121 (a remote call: the tree
  // leaves local calls out of the bulletin).
  std::string call(125, '\0');
  testutil::store_text(call, 0, "LATEST CALLER");
  testutil::store_text(call, 60, "TOWN");
  testutil::store32(call, 90, 1700000000);
  testutil::store32(call, 94, 1700000600);
  call[120] = 2;
  testutil::store32(call, 121, 2400);
  testutil::write_file(tree_->top() + "tarnlcu.dat", call);
  const std::string bulletin = tree_->top() + "lastcallers.ans";
  testutil::write_file(bulletin, "a bulletin from before the latest call\r\n");
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(t().wait_for([&] { return testutil::read_file(bulletin).find("LATEST CALLER") != std::string::npos; }))
      << testutil::read_file(bulletin);
  EXPECT_EQ(testutil::read_file(bulletin).find("from before"), std::string::npos);
}

// The wake-up and the signals of a failed write arriving while the start-up
// key wait has the terminal raw end nothing: the wait goes on, its key ends
// it with the start's status, and the shell has its modes back.
TEST(KeysStart, WakeAndWriteSignalsInTheStartUpKeyWait) {
  for (int sig : {SIGUSR1, SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(sig);
    KeyWaitStart start;
    ASSERT_TRUE(start.waiting) << start.t.dump();
    ASSERT_FALSE(start.pid.empty());
    ASSERT_TRUE(start.signal(sig));
    start.t.literal("k");
    ASSERT_TRUE(start.t.wait_for_text("status=1")) << start.t.dump();
    EXPECT_TRUE(shell_modes_back(start.t)) << start.t.dump();
  }
}

// The console turns the cursor keys to application mode; every way out
// without curses (a signal that dumps core, a stop) turns it off again, and
// a continue turns it back on, so that the arrows work in the shell and in
// the console again.
TEST_F(KeysE2E, CoreSignalsTurnTheKeypadOff) {
  for (int sig : {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS}) {
    SCOPED_TRACE(sig);
    tree_.reset();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(t().keypad_on()) << "the console did not turn the keypad on";
    ASSERT_TRUE(signal(sig));
    // A sanitizer build reports a fault itself and ends with its own status.
    ASSERT_TRUE(t().wait_for_text("status=")) << t().dump();
    if (sig == SIGQUIT || sig == SIGABRT) {
      EXPECT_TRUE(t().screen_contains("status=" + std::to_string(128 + sig))) << t().dump();
    }
    EXPECT_FALSE(t().keypad_on());
    EXPECT_TRUE(shell_modes_back(t())) << t().dump();
    pid_.clear();
  }
}

TEST_F(KeysE2E, StopTurnsTheKeypadOffAndContinueOn) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(t().keypad_on());
  ASSERT_TRUE(signal(SIGTSTP));
  ASSERT_TRUE(t().wait_for([&] { return !t().keypad_on(); }, 5.0)) << "stopped with the keypad on";
  EXPECT_TRUE(shell_modes_back(t())) << t().dump();
  t().type_line("clear; fg");
  ASSERT_TRUE(t().wait_for([&] { return main_screen(); })) << t().dump();
  EXPECT_TRUE(t().wait_for([&] { return t().keypad_on(); }, 5.0)) << "continued with the keypad off";
  // Up works again: node 1 wraps to node 3, shown on the light grey of the
  // active row.
  t().keys("Up");
  EXPECT_TRUE(t().wait_for([&] { return t().screen(true)[6].find("48;5;248m") != std::string::npos; })) << t().dump();
}

// Whether thread `tid` of process `pid` sleeps in a timed sleep (the pause
// between two attempts to open a busy file).
bool in_timed_sleep(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/task/" + pid + "/syscall");
  long nr = -1;
  in >> nr;
  return nr == SYS_clock_nanosleep || nr == SYS_nanosleep;
}

// An ending signal while the main thread holds the screen lock (here in the
// pauses of opening a bulletin another process holds): the exit gives the
// terminal back without the screen code, the keypad off among it.
TEST_F(KeysE2E, EndingSignalWhileTheScreenIsHeldTurnsTheKeypadOff) {
  // Scans far apart: the monitor is not waiting for the screen lock when the
  // signal comes, so the exit finds it stopped at once and gives up on the
  // lock well before the main thread lets it go.
  TreeSettings s;
  s.node_rate = 30000;
  tree_ = std::make_unique<BbsTree>(s);
  std::filesystem::create_directories(tree_->top() + "bbs/bull");
  const std::string bulletin = tree_->top() + "bbs/bull/bull1";
  testutil::write_file(bulletin, "A bulletin\r\n");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(t().keypad_on());
  const int held = ::open(bulletin.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  t().literal("b");
  ASSERT_TRUE(t().wait_for_text("Show bulletin number...?")) << t().dump();
  t().literal("1");
  t().keys("Enter");
  bool sleeping = false;
  for (int i = 0; i < 5000 && !(sleeping = in_timed_sleep(pid_)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(sleeping) << "the console never paused between two attempts";
  ASSERT_TRUE(signal(SIGTERM));
  ASSERT_TRUE(ended_with(0)) << t().dump();
  ::close(held);
  EXPECT_FALSE(t().keypad_on());
  EXPECT_TRUE(shell_modes_back(t())) << t().dump();
  pid_.clear();
}

}  // namespace keys_e2e
}  // namespace e2e
