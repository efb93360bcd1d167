#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bbs_tree.h"
#include "tmux_driver.h"

namespace e2e {
namespace {

const std::string kTarn = TARN_BINARY;
const std::string kTitle = " The Tarn/2 v0.24b  |  a BBBS/2 monitoring util  |";

// Starts tarn in the tree's top from the pane's shell and waits for its title.
void start_tarn(Tmux& t, const BbsTree& tree) {
  t.type_line("cd " + quote(tree.top()) + " && " + quote(kTarn) + "; echo status=$?");
  ASSERT_TRUE(t.wait_for_text(kTitle)) << t.dump();
}

// After tarn has ended, the pane's shell runs a typed command: its echo and
// line editing are back.
void expect_usable_shell(Tmux& t) {
  t.type_line("clear; echo alive$((40+2))");
  EXPECT_TRUE(t.wait_for_text("alive42")) << t.dump();
}

TEST(Spine, StartupScreen) {
  BbsTree tree;
  Tmux t(tree.top());
  start_tarn(t, tree);
  ASSERT_TRUE(t.wait_for([&] { return t.row(24).find("today/yesterday") == 0; })) << t.dump();
  auto rows = t.screen();

  EXPECT_EQ(rows[0].substr(0, kTitle.size()), kTitle);
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], "Node Name                            Nick        Speed  Status          Running");
  EXPECT_EQ(rows[3], "");
  EXPECT_EQ(rows[4], " 1                                               Local  Nobody");
  EXPECT_EQ(rows[6], " 3                                               Local  Nobody");
  EXPECT_EQ(rows[7], "");
  EXPECT_EQ(rows[8].substr(0, 40), "-<Esc> exit <h> help <Up,Down> change ac");
  EXPECT_EQ(rows[24].substr(0, 64), "today/yesterday calls: 12/34  - msg:  5/0   - netmsg:   9/0     ");
  // Title bar yellow on brown (scheme 0): on this 256-colour terminal the
  // brown of the PC's palette.
  auto colored = t.screen(true);
  EXPECT_NE(colored[0].find("48;5;130m"), std::string::npos) << colored[0];
  // The clock ticks.
  std::string clock = t.row(24).substr(64);
  EXPECT_TRUE(t.wait_for([&] { return t.row(24).substr(64) != clock; }, 3.0));
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for_text("status=0")) << t.dump();
}

TEST(Spine, UnknownKeyActiveNodeAndRefresh) {
  BbsTree tree;
  Tmux t(tree.top());
  start_tarn(t, tree);
  t.literal("x");
  ASSERT_TRUE(t.wait_for_text("Command \"x\" is unknown. Type H for help!")) << t.dump();
  EXPECT_TRUE(t.screen_contains("╔")) << t.dump();
  t.literal(" ");
  ASSERT_TRUE(t.wait_for([&] { return !t.screen_contains("is unknown"); })) << t.dump();

  // Alt with a key is a two-code key without a command: nothing happens.
  t.keys("M-x");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(t.screen_contains(kTitle));
  EXPECT_FALSE(t.screen_contains("status=")) << t.dump();
  EXPECT_FALSE(t.screen_contains("is unknown")) << t.dump();

  // Node 1 is active; Up wraps to node 3, Down back to 1.
  auto active_row = [&]() {
    auto rows = t.screen(true);
    for (int y = 4; y <= 6; ++y)
      if (rows[static_cast<std::size_t>(y)].find("48;5;248m") != std::string::npos) return y - 3;
    return 0;
  };
  ASSERT_TRUE(t.wait_for([&] { return active_row() == 1; })) << t.dump();
  t.keys("Up");
  EXPECT_TRUE(t.wait_for([&] { return active_row() == 3; }));
  t.keys("Down");
  EXPECT_TRUE(t.wait_for([&] { return active_row() == 1; }));
  t.literal("2");
  EXPECT_TRUE(t.wait_for([&] { return active_row() == 2; }));

  // r re-reads the statistics.
  std::string stats = testutil::read_file(tree.data_dir() + "bbbsstat.dat");
  testutil::store32(stats, 440, 77);
  testutil::write_file(tree.data_dir() + "bbbsstat.dat", stats);
  t.literal("r");
  EXPECT_TRUE(t.wait_for([&] { return t.row(24).find("calls: 77/34") != std::string::npos; })) << t.dump();
  EXPECT_EQ(t.row(2), "Node Name                            Nick        Speed  Status          Running");
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for_text("status=0")) << t.dump();
}

TEST(Spine, BlankerAndWakingKey) {
  TreeSettings s;
  s.saver_timeout = 1;  // ten ticks of 100 ms
  BbsTree tree(s);
  Tmux t(tree.top());
  start_tarn(t, tree);
  ASSERT_TRUE(t.wait_for([&] {
    for (const auto& r : t.screen())
      if (!r.empty()) return false;
    return true;
  })) << t.dump();
  // The waking key only restores the screen: x runs no command.
  t.literal("x");
  ASSERT_TRUE(t.wait_for_text(kTitle)) << t.dump();
  EXPECT_FALSE(t.screen_contains("is unknown"));
  t.keys("Escape");
  // The Escape may land in a new blank period; a second one ends it.
  if (!t.wait_for_text("status=0", 3.0)) {
    t.keys("Escape");
    t.keys("Escape");
  }
  EXPECT_TRUE(t.wait_for_text("status=0")) << t.dump();
}

TEST(Spine, EscapeExit) {
  BbsTree tree;
  Tmux t(tree.top());
  start_tarn(t, tree);
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for_text("status=0")) << t.dump();
  EXPECT_FALSE(t.screen_contains(kTitle));  // the screen was cleared
  std::string log = testutil::read_file(tree.log_path());
  EXPECT_NE(log.find(" ------------------------------------------------------------\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Tarn/2 started.\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Tarn/2 quit.\r\n"), std::string::npos) << log;
}

TEST(Spine, InterruptExit) {
  BbsTree tree;
  Tmux t(tree.top());
  start_tarn(t, tree);
  t.keys("C-c");
  ASSERT_TRUE(t.wait_for_text("status=0")) << t.dump();
  EXPECT_TRUE(t.screen_contains(kTitle));  // not cleared
  std::string log = testutil::read_file(tree.log_path());
  EXPECT_NE(log.find("Tarn/2 started."), std::string::npos);
  EXPECT_EQ(log.find("Tarn/2 quit."), std::string::npos) << log;
  expect_usable_shell(t);
}

TEST(Spine, InterruptDuringAKeyWait) {
  BbsTree tree;
  Tmux t(tree.top());
  start_tarn(t, tree);
  t.literal("x");
  ASSERT_TRUE(t.wait_for_text("is unknown")) << t.dump();
  t.keys("C-c");
  ASSERT_TRUE(t.wait_for_text("status=0", 3.0)) << t.dump();
  EXPECT_TRUE(t.screen_contains("is unknown"));  // the screen stays as it was
  expect_usable_shell(t);
}

TEST(Spine, KeyWaitAfterAMissingFileTakesAWholeKey) {
  BbsTree tree;
  std::filesystem::remove(tree.top() + "bbs/bbbscfg4.001");
  Tmux t(tree.top());
  t.type_line("cd " + quote(tree.top()) + " && " + quote(kTarn) + "; echo status=$?");
  ASSERT_TRUE(t.wait_for_text("...press any key to continue")) << t.dump();
  t.keys("Up");
  ASSERT_TRUE(t.wait_for_text("status=1")) << t.dump();
  // Nothing of the cursor key was left for the shell.
  t.type_line("echo done");
  ASSERT_TRUE(t.wait_for_text("done")) << t.dump();
  EXPECT_FALSE(t.screen_contains("[A")) << t.dump();
}

TEST(Spine, TerminateSignalTakesTheInterruptExit) {
  BbsTree tree;
  Tmux t(tree.top());
  start_tarn(t, tree);
  ASSERT_EQ(run("pkill -TERM -f '^" + kTarn + "$'"), 0);
  ASSERT_TRUE(t.wait_for_text("status=0")) << t.dump();
  EXPECT_EQ(testutil::read_file(tree.log_path()).find("Tarn/2 quit."), std::string::npos);
}

TEST(Spine, FatalSignalGivesTheTerminalBack) {
  BbsTree tree;
  Tmux t(tree.top());
  start_tarn(t, tree);
  ASSERT_EQ(run("pkill -SEGV -f '^" + kTarn + "$'"), 0);
  ASSERT_TRUE(t.wait_for_text("status=")) << t.dump();
  expect_usable_shell(t);
}

TEST(Spine, ResizeRedraws) {
  BbsTree tree;
  Tmux t(tree.top());
  start_tarn(t, tree);
  t.resize(90, 30);
  EXPECT_TRUE(t.wait_for([&] { return t.row(29).find("today/yesterday") == 0; })) << t.dump();
  // Wider than 80 columns the title no longer fills its row: the header
  // moves up one row.
  EXPECT_EQ(t.row(1).substr(0, 4), "Node");
  t.keys("Escape");
  EXPECT_TRUE(t.wait_for_text("status=0")) << t.dump();
}

TEST(Spine, FatalStartErrors) {
  // No tarn.cfg here nor along PATH: the message on standard output, status 1.
  testutil::TempDir empty;
  std::string out;
  int status = run("cd " + quote(empty.dir()) + " && env PATH=/nonexistent " + quote(kTarn) + " </dev/null 2>&1",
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
  status = run("cd " + quote(tree.top()) + " && " + quote(kTarn) + " </dev/null 2>&1 >/dev/null", &err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "\nERROR: " + tree.top() + "bbs/bbbscfg4.002 not found! Check that your tarn.cfg is up-to-date!\n" +
                     "\n...press any key to continue\n\n");

  // No tarnext.cfg.
  BbsTree tree2;
  std::filesystem::remove(tree2.top() + "tarnext.cfg");
  status = run("cd " + quote(tree2.top()) + " && env PATH=/nonexistent " + quote(kTarn) + " </dev/null", &out);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out,
            "\nERROR: tarnext.cfg not found! It must either be in the current directory or in a directory pointed "
            "by the PATH environment variable.\n\n");
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

TEST(Spine, IdleScreenSendsLittle) {
  BbsTree tree;  // 100 ms ticks
  Tmux t(tree.top());
  start_tarn(t, tree);
  ASSERT_TRUE(t.wait_for([&] { return t.row(24).find("today/yesterday") == 0; })) << t.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string out = tree.top() + "terminal-output";
  t.pipe_to(out);
  // Four seconds are about forty ticks: the clock changes four times and
  // the help bar once or twice.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  t.stop_pipe();
  std::size_t bytes = testutil::read_file(out).size();
  EXPECT_GT(bytes, 0u);  // the clock did move
  EXPECT_LT(bytes, 40u * 30u) << "bytes sent while idle: " << bytes;
  t.keys("Escape");
  EXPECT_TRUE(t.wait_for_text("status=0")) << t.dump();
}

}  // namespace
}  // namespace e2e
