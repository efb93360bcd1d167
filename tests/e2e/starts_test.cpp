// Node starts as the sysop sees them against the stand-in BBS: a start
// command that ends at once is told with its output, a node whose marker
// never comes loses its R at the next look, and a start that could not run
// never shows R at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bbs_tree.h"
#include "tmux_driver.h"

namespace e2e {
namespace {

// The run mark of a node row (capture-pane drops trailing blanks).
char row_mark(const std::string& row) { return row.size() > 75 ? row[75] : ' '; }

// The lines of the activity log that hold `part`.
std::vector<std::string> lines_with(const std::string& log, const std::string& part) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < log.size();) {
    std::size_t end = log.find('\n', pos);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(pos, end - pos);
    if (line.find(part) != std::string::npos) out.push_back(line);
    pos = end + 1;
  }
  return out;
}

// A stand-in tree of three nodes (node 3 has no command), scans every
// 200 ms, no node person, restarts of every node not running after a
// minute; node 1's start command is the test's.
class StartsE2E : public ::testing::Test {
 protected:
  void start(const std::string& node1, const std::string& restart_mode, const std::string& env = "") {
    top_ = tmp_.dir() + "tree/";
    ASSERT_EQ(run(quote(bbs_sim_binary()) + " init " + quote(top_) + " --nodes 3 --users 40 --seed 5"), 0);
    set_setting(top_, 4, "200");
    set_setting(top_, 10, "-1");
    set_setting(top_, 13, "1");
    set_setting(top_, 14, restart_mode);
    replace_setting_in(top_ + "tarnext.cfg", 1, node1);
    tmux_ = std::make_unique<Tmux>(top_);
    start_tarn(*tmux_, top_, env);
  }
  void TearDown() override {
    if (tmux_) {
      tmux_->keys("Escape");
      EXPECT_TRUE(tmux_->wait_for_text("status=0")) << tmux_->dump();
    }
    tmux_.reset();
    if (top_.empty()) return;
    end_node_processes(top_);
    const long sleeper = std::atol(testutil::read_file(top_ + "sleeper.pid").c_str());
    if (sleeper > 0) kill(static_cast<pid_t>(sleeper), SIGKILL);
  }
  std::string log() const { return testutil::read_file(top_ + "tarn.log"); }
  std::string sim(const std::string& args) const { return quote(bbs_sim_binary()) + " " + args; }

  testutil::TempDir tmp_;
  std::string top_;
  std::unique_ptr<Tmux> tmux_;
};

// The command runs and ends at once: the console says so with the end of its
// output, and the output stays in tarnout.1 beside tarn.cfg.
TEST_F(StartsE2E, AStartCommandThatEndsAtOnceIsTold) {
  start("+sh -c \"echo 'modem not found' >&2; exit 2\"", "2");
  Tmux& t = *tmux_;
  ASSERT_TRUE(t.wait_for_text("Node 1's start command ended after")) << t.dump() << log();
  EXPECT_TRUE(t.wait_for_text("with status 2: modem not found")) << t.dump();
  EXPECT_EQ(testutil::read_file(top_ + "tarnout.1"), "modem not found\n");
  const std::vector<std::string> ended = lines_with(log(), "Node 1's start command ended after");
  ASSERT_EQ(ended.size(), 1u) << log();
  EXPECT_NE(ended[0].find(" s with status 2"), std::string::npos) << log();
  EXPECT_EQ(lines_with(log(), "Node 1 started.").size(), 1u) << log();
  t.literal(" ");
  ASSERT_TRUE(t.wait_for([&] { return !t.screen_contains("start command ended"); })) << t.dump();
}

// The restarted node runs but never writes its marker, which no change
// tells: the R of the restart goes at the next look, one node_rate later,
// not at the next full scan 5 s later.
TEST_F(StartsE2E, ARestartedNodeWithoutItsMarkerLosesItsR) {
  start("+sh -c \"echo $$ > sleeper.pid; exec sleep 60\"", "2");
  Tmux& t = *tmux_;
  ASSERT_TRUE(t.wait_for([&] { return !lines_with(log(), "Node 1 started.").empty(); })) << log();
  // The look comes one node_rate (200 ms) after the start; the full scan
  // would come 5 s after the one that restarted the node.
  EXPECT_TRUE(t.wait_for([&] { return !lines_with(log(), "Status of node 1 changed to 'not running'.").empty(); },
                         3.0))
      << log();
  const std::string text = log();
  EXPECT_TRUE(t.wait_for([&] { return row_mark(t.row(4)) == ' '; })) << t.dump();
  EXPECT_TRUE(lines_with(text, "start command ended").empty()) << text;
}

// A restart whose interpreter does not exist: the window says so, the row
// keeps the D the probe found (never R), and 'down' is logged once.
TEST_F(StartsE2E, ARestartThatCannotRunNeverShowsRunning) {
  top_ = tmp_.dir() + "tree/";
  start("+sh -c \"exec true\"", "1", "COMSPEC=/nonexistent/sh");
  // A crashed node 1: its marker names a process that has ended.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  testutil::write_file(top_ + "bbs/node/bbbsrun.1", std::to_string(child));
  Tmux& t = *tmux_;
  ASSERT_TRUE(t.wait_for_text("Node 1 could not be started: /nonexistent/sh: No such file or")) << t.dump() << log();
  // A later scan: a caller on node 2.
  const std::string name = ascii_user(top_);
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(run(sim("login " + quote(top_) + " 2 " + quote(name))), 0);
  ASSERT_TRUE(t.wait_for([&] { return t.row(5).find(name) != std::string::npos; })) << t.dump();
  EXPECT_EQ(row_mark(t.row(4)), 'D') << t.dump();
  t.literal(" ");
  ASSERT_TRUE(t.wait_for([&] { return !t.screen_contains("could not be started"); })) << t.dump();
  EXPECT_EQ(row_mark(t.row(4)), 'D') << t.dump();
  EXPECT_EQ(lines_with(log(), "Status of node 1 changed to 'down'.").size(), 1u) << log();
  EXPECT_EQ(lines_with(log(), "Restart delay of node 1 elapsed.").size(), 1u) << log();
}

}  // namespace
}  // namespace e2e
