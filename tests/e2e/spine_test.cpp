#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bbs_tree.h"
#include "tmux_driver.h"
#include "texts.h"

namespace e2e {
namespace {

// A tree of its own for each test, tarn started on it in a fresh tmux
// window.
class Spine : public ::testing::Test {
 protected:
  void start(const TreeSettings& settings = TreeSettings()) {
    tree_ = std::make_unique<BbsTree>(settings);
    tmux_ = std::make_unique<Tmux>(tree_->top());
    run_ = std::make_unique<ConsoleRun>(*tmux_, tree_->top());
    ASSERT_TRUE(run_->start()) << tmux_->dump();
  }
  // Esc ends the console with status 0.
  void quit() { ASSERT_TRUE(run_->quit()) << tmux_->dump(); }
  // After tarn has ended, the pane's shell runs a typed command: its echo
  // and line editing are back.
  void expect_usable_shell() {
    tmux_->type_line("clear; echo alive$((40+2))");
    EXPECT_TRUE(tmux_->wait_for_text("alive42")) << tmux_->dump();
  }
  // The console's rows 4 to 6 hold nodes 1 to 3: the active one is drawn on
  // the PC's light grey background.
  int active_row() {
    auto rows = tmux_->screen(true);
    for (int y = 4; y <= 6; ++y)
      if (rows[static_cast<std::size_t>(y)].find("48;5;248m") != std::string::npos) return y - 3;
    return 0;
  }
  bool screen_blank() {
    for (const auto& r : tmux_->screen())
      if (!r.empty()) return false;
    return true;
  }

  std::unique_ptr<BbsTree> tree_;
  std::unique_ptr<Tmux> tmux_;
  std::unique_ptr<ConsoleRun> run_;
};

TEST_F(Spine, StartupScreen) {
  start();
  Tmux& t = *tmux_;
  // The counts of the tree's statistics file, whenever the monitor starts
  // hearing changes.
  const std::string counts = "today/yesterday calls: 12/34  - msg:  5/0   - netmsg:   9/0     ";
  ASSERT_TRUE(t.wait_for([&] { return t.row(24).rfind(counts, 0) == 0; })) << t.dump();
  auto rows = t.screen();

  EXPECT_EQ(rows[0].substr(0, kTitle.size()), kTitle);
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], testtext::kNodeTableHeader);
  EXPECT_EQ(rows[3], "");
  EXPECT_EQ(rows[4], " 1                                               Local  Nobody");
  EXPECT_EQ(rows[6], " 3                                               Local  Nobody");
  EXPECT_EQ(rows[7], "");
  EXPECT_EQ(rows[8].substr(0, 40), "-<Esc> exit <h> help <Up,Down> change ac");
  EXPECT_EQ(rows[24].substr(0, 64), counts);
  // Title bar yellow on brown (scheme 0): on this 256-colour terminal the
  // brown of the PC's palette.
  auto colored = t.screen(true);
  EXPECT_NE(colored[0].find("48;5;130m"), std::string::npos) << colored[0];
  // The clock ticks.
  std::string clock = t.row(24).substr(64);
  EXPECT_TRUE(t.wait_for([&] { return t.row(24).substr(64) != clock; }, 3.0));
  quit();
}

TEST_F(Spine, UnknownKeyActiveNodeAndRefresh) {
  start();
  Tmux& t = *tmux_;
  t.literal("x");
  ASSERT_TRUE(t.wait_for_text("Command \"x\" is unknown. Type H for help!")) << t.dump();
  EXPECT_TRUE(t.screen_contains("╔")) << t.dump();
  t.literal(" ");
  ASSERT_TRUE(t.wait_for([&] { return !t.screen_contains("is unknown"); })) << t.dump();

  // Alt with a key is a two-code key without a command: nothing happens.
  // Keys are taken in order, so once the y after it has shown its window,
  // Alt-x has been taken: had it opened a window or ended the program, the y
  // would have closed that window or gone to the shell instead.
  t.keys("M-x");
  t.literal("y");
  ASSERT_TRUE(t.wait_for_text("Command \"y\" is unknown. Type H for help!")) << t.dump();
  EXPECT_FALSE(t.screen_contains("status=")) << t.dump();
  t.literal(" ");
  ASSERT_TRUE(t.wait_for([&] { return !t.screen_contains("is unknown"); })) << t.dump();

  // Node 1 is active; Up wraps to node 3, Down back to 1.
  ASSERT_TRUE(t.wait_for([&] { return active_row() == 1; })) << t.dump();
  t.keys("Up");
  EXPECT_TRUE(t.wait_for([&] { return active_row() == 3; }));
  t.keys("Down");
  EXPECT_TRUE(t.wait_for([&] { return active_row() == 1; }));
  t.literal("2");
  EXPECT_TRUE(t.wait_for([&] { return active_row() == 2; }));

  // r re-reads the statistics.
  std::string stats = testutil::read_file(tree_->data_dir() + "bbbsstat.dat");
  testutil::store32(stats, 440, 77);
  testutil::write_file(tree_->data_dir() + "bbbsstat.dat", stats);
  t.literal("r");
  EXPECT_TRUE(t.wait_for([&] { return t.row(24).find("calls: 77/34") != std::string::npos; })) << t.dump();
  EXPECT_EQ(t.row(2), testtext::kNodeTableHeader);
  quit();
}

TEST_F(Spine, BlankerAndWakingKey) {
  TreeSettings s;
  s.saver_timeout = 1;  // ten ticks of 100 ms
  start(s);
  Tmux& t = *tmux_;
  ASSERT_TRUE(t.wait_for([&] { return screen_blank(); })) << t.dump();
  // The waking key only restores the screen: x runs no command.
  t.literal("x");
  ASSERT_TRUE(t.wait_for_text(kTitle)) << t.dump();
  EXPECT_FALSE(t.screen_contains("is unknown"));
  // Ten idle ticks later the screen goes black again; Esc now only wakes it
  // (as an exit the screen would stay black and the shell would follow).
  ASSERT_TRUE(t.wait_for([&] { return screen_blank(); })) << t.dump();
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for_text(kTitle)) << t.dump();
  EXPECT_FALSE(t.screen_contains("status=")) << t.dump();
  // The blanker may strike again at any tick: end with a signal, which
  // needs no visible screen.
  ASSERT_TRUE(run_->signal(SIGTERM));
  EXPECT_TRUE(run_->ended_with("status=0")) << t.dump();
}

TEST_F(Spine, EscapeExit) {
  start();
  quit();
  EXPECT_FALSE(tmux_->screen_contains(kTitle));  // the screen was cleared
  std::string log = testutil::read_file(tree_->log_path());
  EXPECT_NE(log.find(" ------------------------------------------------------------\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Tarn/2 started.\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Tarn/2 quit.\r\n"), std::string::npos) << log;
}

TEST_F(Spine, InterruptExit) {
  start();
  Tmux& t = *tmux_;
  t.keys("C-c");
  ASSERT_TRUE(run_->ended_with("status=0")) << t.dump();
  EXPECT_TRUE(t.screen_contains(kTitle));  // not cleared
  std::string log = testutil::read_file(tree_->log_path());
  EXPECT_NE(log.find("Tarn/2 started."), std::string::npos);
  EXPECT_EQ(log.find("Tarn/2 quit."), std::string::npos) << log;
  expect_usable_shell();
}

TEST_F(Spine, InterruptDuringAKeyWait) {
  start();
  Tmux& t = *tmux_;
  t.literal("x");
  ASSERT_TRUE(t.wait_for_text("is unknown")) << t.dump();
  t.keys("C-c");
  ASSERT_TRUE(t.wait_for_text("status=0", 3.0)) << t.dump();
  EXPECT_TRUE(t.screen_contains("is unknown"));  // the screen stays as it was
  expect_usable_shell();
}

TEST(SpineStart, KeyWaitAfterAMissingFileTakesAWholeKey) {
  BbsTree tree;
  std::filesystem::remove(tree.top() + "bbs/bbbscfg4.001");
  Tmux t(tree.top());
  t.type_line("cd " + quote(tree.top()) + " && " + quote(tarn_binary()) + "; echo status=$?");
  ASSERT_TRUE(t.wait_for_text("...press any key to continue")) << t.dump();
  t.keys("Up");
  ASSERT_TRUE(t.wait_for_text("status=1")) << t.dump();
  // Nothing of the cursor key was left for the shell.
  t.type_line("echo done");
  ASSERT_TRUE(t.wait_for_text("done")) << t.dump();
  EXPECT_FALSE(t.screen_contains("[A")) << t.dump();
}

// A signal that ends the process during the start-up key wait gives the
// terminal its modes back first: the shell echoes and edits lines again.
TEST(SpineStart, SignalDuringTheKeyWait) {
  for (const char* sig : {"TERM", "INT", "HUP"}) {
    SCOPED_TRACE(sig);
    BbsTree tree;
    std::filesystem::remove(tree.top() + "bbs/bbbscfg4.001");
    Tmux t(tree.top());
    t.type_line("cd " + quote(tree.top()) + " && sh -c 'echo tarn-pid=$$; exec " + tarn_binary() + "'; echo status=$?");
    ASSERT_TRUE(t.wait_for_text("...press any key to continue")) << t.dump();
    std::string pid;
    for (const std::string& r : t.screen()) {
      if (r.rfind("tarn-pid=", 0) == 0) pid = r.substr(9);
    }
    ASSERT_FALSE(pid.empty()) << t.dump();
    ASSERT_EQ(run("kill -" + std::string(sig) + " " + pid), 0);
    ASSERT_TRUE(t.wait_for([&] { return run("kill -0 " + pid + " 2>/dev/null") != 0; })) << t.dump();
    t.type_line("clear; case \"$(stty -a)\" in *-icanon*|*' -echo '*) echo modes-lost;; *) echo modes-back;; esac");
    EXPECT_TRUE(t.wait_for_text("modes-back", 5.0)) << t.dump();
  }
}

TEST_F(Spine, TerminateSignalTakesTheInterruptExit) {
  start();
  ASSERT_TRUE(run_->signal(SIGTERM));
  ASSERT_TRUE(run_->ended_with("status=0")) << tmux_->dump();
  EXPECT_EQ(testutil::read_file(tree_->log_path()).find("Tarn/2 quit."), std::string::npos);
}

TEST_F(Spine, FatalSignalGivesTheTerminalBack) {
  start();
  ASSERT_TRUE(run_->signal(SIGSEGV));
  ASSERT_TRUE(run_->ended_with("status=")) << tmux_->dump();
  expect_usable_shell();
}

TEST_F(Spine, ResizeRedraws) {
  start();
  Tmux& t = *tmux_;
  t.resize(90, 30);
  EXPECT_TRUE(t.wait_for([&] { return t.row(29).find("today/yesterday") == 0; })) << t.dump();
  // Wider than 80 columns the title no longer fills its row: the header
  // moves up one row.
  EXPECT_EQ(t.row(1).substr(0, 4), "Node");
  quit();
}

TEST(SpineStart, FatalStartErrors) {
  // No tarn.cfg here nor along PATH: the message on standard output, status 1.
  testutil::TempDir empty;
  std::string out;
  int status = run("cd " + quote(empty.dir()) + " && env PATH=/nonexistent " + quote(tarn_binary()) + " </dev/null 2>&1",
                   &out);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out,
            "\nERROR: tarn.cfg not found! It must either be in the current directory or in a directory pointed by "
            "the PATH environment variable.\n\n");

  // A node configuration file missing: the message on standard error, the
  // key wait returns at once without a terminal, status 1.
  BbsTree tree;
  std::filesystem::remove(tree.top() + "bbs/bbbscfg4.002");
  std::string err;
  status = run("cd " + quote(tree.top()) + " && " + quote(tarn_binary()) + " </dev/null 2>&1 >/dev/null", &err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "\nERROR: " + tree.top() + "bbs/bbbscfg4.002 not found! Check that your tarn.cfg is up-to-date!\n" +
                     "\n...press any key to continue\n\n");

  // No tarnext.cfg.
  BbsTree tree2;
  std::filesystem::remove(tree2.top() + "tarnext.cfg");
  status = run("cd " + quote(tree2.top()) + " && env PATH=/nonexistent " + quote(tarn_binary()) + " </dev/null", &out);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out,
            "\nERROR: tarnext.cfg not found! It must either be in the current directory or in a directory pointed "
            "by the PATH environment variable.\n\n");
}

// A directory standing where a file is expected fails as a missing file
// does, with that file's own message.
TEST(SpineStart, ADirectoryInPlaceOfAFile) {
  struct Case {
    const char* file;
    std::string (*message)(const BbsTree&);
  };
  const Case cases[] = {
      {"tarn.cfg",
       [](const BbsTree&) {
         return std::string("\nERROR: tarn.cfg not found! It must either be in the current directory or in a "
                            "directory pointed by the PATH environment variable.\n\n");
       }},
      {"tarnext.cfg",
       [](const BbsTree&) {
         return std::string("\nERROR: tarnext.cfg not found! It must either be in the current directory or in a "
                            "directory pointed by the PATH environment variable.\n\n");
       }},
      {"bbs/bbbscfg4.000",
       [](const BbsTree& tree) {
         return "\nERROR: " + tree.top() + "bbs/bbbscfg4.000 not found! Check that your tarn.cfg is up-to-date!\n" +
                "\n...press any key to continue\n\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    BbsTree tree;
    std::filesystem::remove(tree.top() + c.file);
    std::filesystem::create_directory(tree.top() + c.file);
    std::string out;
    int status = run("cd " + quote(tree.top()) + " && env PATH=/nonexistent " + quote(tarn_binary()) + " </dev/null 2>&1",
                     &out);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, c.message(tree));
  }
}

TEST_F(Spine, IdleScreenSendsLittle) {
  start();  // 100 ms ticks
  Tmux& t = *tmux_;
  ASSERT_TRUE(t.wait_for([&] { return t.row(24).find("today/yesterday") == 0; })) << t.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string out = tree_->top() + "terminal-output";
  t.pipe_to(out);
  // Four seconds are about forty ticks: the clock changes four times and
  // the help bar once or twice.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  t.stop_pipe();
  std::size_t bytes = testutil::read_file(out).size();
  EXPECT_GT(bytes, 0u);  // the clock did move
  EXPECT_LT(bytes, 40u * 30u) << "bytes sent while idle: " << bytes;
  quit();
}

// Names and nicks in code page 850 reach the terminal as their letters.
TEST_F(Spine, NonAsciiNamesShowAsTheirLetters) {
  start();
  testutil::write_file(tree_->data_dir() + "bbbsuser.dat", "");  // the callers are nobody's records
  tree_->seat(1, "J\x81rgen \x99" "berg", "\x8Elli", 28800, 1);
  tree_->seat(2, "\x8E\x99\x81 \x84\x94", "\x99\x81", 0, 3);
  Tmux& t = *tmux_;
  const std::string row1 = " 1   J\u00fcrgen \u00d6berg" + std::string(19, ' ') + " \u00c4lli" + std::string(7, ' ') +
                           " 28800  Active";
  const std::string row2 = " 2   \u00c4\u00d6\u00fc \u00e4\u00f6" + std::string(25, ' ') + " \u00d6\u00fc" +
                           std::string(9, ' ') + " Local  Writing";
  EXPECT_TRUE(t.wait_for([&] { return t.row(4).rfind(row1, 0) == 0 && t.row(5).rfind(row2, 0) == 0; })) << t.dump();
  quit();
}

}  // namespace
}  // namespace e2e
