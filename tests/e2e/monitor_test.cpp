// The live main screen against the stand-in BBS: its scripted events change
// the BBS files, and the console must follow.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bbs_tree.h"
#include "tmux_driver.h"

namespace e2e {
namespace {

// The run mark of a node row: column 75 of an idle row (capture-pane drops
// trailing blanks).
char run_mark(const std::string& row) { return row.size() > 75 ? row[75] : ' '; }

// A stand-in tree of three nodes (node 3 is the console's own), faster
// scans, and the console started on it in tmux.
class MonitorE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = tmp_.dir() + "tree";
    ASSERT_EQ(run(quote(bbs_sim_binary()) + " init " + quote(top_) + " --nodes 3 --users 40 --seed 5"), 0);
    // node_rate 200 ms, and no own node: the node person is not under test.
    std::string cfg = testutil::read_file(top_ + "/tarn.cfg");
    replace_setting(cfg, 4, "200");
    replace_setting(cfg, 10, "-1");
    tune(cfg);
    testutil::write_file(top_ + "/tarn.cfg", cfg);
    tmux_ = std::make_unique<Tmux>(top_);
    run_ = std::make_unique<ConsoleRun>(*tmux_, top_);
    ASSERT_TRUE(run_->start()) << tmux_->dump();
  }
  void TearDown() override {
    if (run_) {
      EXPECT_TRUE(run_->quit()) << tmux_->dump();
    }
    run_.reset();
    tmux_.reset();
    // Whatever node processes were started end with the test.
    end_node_processes(top_);
  }
  virtual void tune(std::string& cfg) { (void)cfg; }
  // The first user-file name of plain ASCII letters and blanks.
  std::string ascii_user() { return e2e::ascii_user(top_); }
  std::string sim(const std::string& args) { return quote(bbs_sim_binary()) + " " + args; }
  std::string log() { return testutil::read_file(top_ + "/tarn.log"); }

  testutil::TempDir tmp_;
  std::string top_;
  std::unique_ptr<Tmux> tmux_;
  std::unique_ptr<ConsoleRun> run_;
};

TEST_F(MonitorE2E, LoginShowsAndLogoutIsRecorded) {
  std::string name = ascii_user();
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(run(sim("login " + quote(top_) + " 1 " + quote(name) + " --speed 28800 --activity 5")), 0);
  Tmux& t = *tmux_;
  ASSERT_TRUE(t.wait_for([&] {
    std::string r = t.row(4);
    return r.find(name) != std::string::npos && r.find("28800") != std::string::npos &&
           r.find("Downloading") != std::string::npos;
  })) << t.dump();

  ASSERT_EQ(run(sim("logout " + quote(top_) + " 1 --grow")), 0);
  const std::string db = top_ + "/tarnlcu.dat";
  ASSERT_TRUE(t.wait_for([&] { return testutil::read_file(db).size() == 125; })) << t.dump();
  std::string rec = testutil::read_file(db);
  EXPECT_EQ(text_at(rec, 0, 30), name);
  EXPECT_EQ(rec[120], 1);                 // node
  EXPECT_EQ(u32_at(rec, 121), 28800u);    // speed, unaligned
  EXPECT_LE(u32_at(rec, 90), u32_at(rec, 94));
  ASSERT_TRUE(t.wait_for([&] { return t.row(4).find("Nobody") != std::string::npos; })) << t.dump();

  // The bulletin is rewritten after the call is stored, and replaced whole.
  std::string bulletin;
  ASSERT_TRUE(t.wait_for([&] {
    bulletin = testutil::read_file(top_ + "/lastcallers.ans");
    return bulletin.find(name.substr(0, 15)) != std::string::npos;
  })) << bulletin;
  EXPECT_EQ(bulletin.substr(0, 7), "\x1b[1;30m");
  EXPECT_NE(bulletin.find("\x1b[1;33m 1  \x1b[1;36m" + name.substr(0, 15)), std::string::npos) << bulletin;
  EXPECT_EQ(bulletin.substr(bulletin.size() - 4), "\x1b[0m");
  EXPECT_EQ(bulletin.find("\n\n\n"), std::string::npos);  // every line end is CR LF
}

// The monitor held up (the user file kept busy by another program while a
// login on node 2 looks its caller up) while node 1's caller logs out and
// another logs in: no idle record of node 1 is seen between them, and both
// calls are recorded, each with its own name.
TEST_F(MonitorE2E, ACallerReplacedWhileTheMonitorIsHeldUpIsACallOfItsOwn) {
  const std::vector<std::string> names = ascii_users(top_, 28);
  ASSERT_GE(names.size(), 3u);
  const std::string first = names[0];
  std::string second;
  for (const std::string& n : names) {
    if (n.find(first) == std::string::npos && first.find(n) == std::string::npos) {
      second = n;
      break;
    }
  }
  ASSERT_FALSE(second.empty());
  Tmux& t = *tmux_;
  ASSERT_EQ(run(sim("login " + quote(top_) + " 1 " + quote(first))), 0);
  ASSERT_TRUE(t.wait_for([&] { return t.row(4).find(first) != std::string::npos; })) << t.dump();

  // The user file held for 0.6 s, within the lookup's five attempts.
  const std::string users = top_ + "/bbs/data/bbbsuser.dat";
  const std::string held = tmp_.dir() + "held";
  ASSERT_EQ(run("flock -x " + quote(users) + " -c " + quote("touch " + quote(held) + "; sleep 0.6") +
                " </dev/null >/dev/null 2>&1 &"),
            0);
  ASSERT_TRUE(t.wait_for([&] { return std::filesystem::exists(held); })) << "the user file was never held";
  ASSERT_EQ(run(sim("login " + quote(top_) + " 2 " + quote(names.back()))), 0);
  ASSERT_EQ(run(sim("logout " + quote(top_) + " 1 --grow")), 0);
  ASSERT_EQ(run(sim("login " + quote(top_) + " 1 " + quote(second))), 0);
  ASSERT_TRUE(t.wait_for([&] { return t.row(4).find(second) != std::string::npos; })) << t.dump();
  ASSERT_EQ(run(sim("logout " + quote(top_) + " 1 --grow")), 0);

  const std::string db = top_ + "/tarnlcu.dat";
  ASSERT_TRUE(t.wait_for([&] { return testutil::read_file(db).size() >= 250; })) << t.dump();
  const std::string recs = testutil::read_file(db);
  ASSERT_EQ(recs.size(), 250u);
  EXPECT_EQ(text_at(recs, 0, 30), first);
  EXPECT_EQ(text_at(recs, 125, 30), second);
  EXPECT_EQ(recs[120], 1);
  EXPECT_EQ(recs[245], 1);
}

TEST_F(MonitorE2E, CrashedNodeShowsDown) {
  Tmux& t = *tmux_;
  ASSERT_EQ(run(sim("node " + quote(top_) + " 2 </dev/null >/dev/null 2>&1 &")), 0);
  ASSERT_TRUE(t.wait_for([&] { return run_mark(t.row(5)) == 'R'; })) << t.dump();
  EXPECT_TRUE(t.wait_for([&] { return log().find("Status of node 2 changed to 'running'.") != std::string::npos; }));
  ASSERT_EQ(run(sim("crash " + quote(top_) + " 2")), 0);
  ASSERT_TRUE(t.wait_for([&] { return run_mark(t.row(5)) == 'D'; })) << t.dump();
  EXPECT_TRUE(t.wait_for([&] { return log().find("Status of node 2 changed to 'down'.") != std::string::npos; }))
      << log();
}

TEST_F(MonitorE2E, StartKeys) {
  Tmux& t = *tmux_;
  // Node 3 has no command ("-").
  t.literal("3");
  t.literal("e");
  ASSERT_TRUE(t.wait_for_text("No command string for this node! Check tarnext.cfg")) << t.dump();
  t.literal(" ");
  ASSERT_TRUE(t.wait_for([&] { return !t.screen_contains("No command string"); })) << t.dump();

  // E asks for the node; node 1 is started through the interpreter.
  t.literal("E");
  ASSERT_TRUE(t.wait_for_text("Execute command string for node...?")) << t.dump();
  t.literal("1");
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for([&] { return log().find("Node 1 started.") != std::string::npos; })) << log();
  ASSERT_TRUE(t.wait_for([&] { return run_mark(t.row(4)) == 'R'; })) << t.dump();

  // Once it runs, a second start is refused.
  t.literal("1");
  t.literal("e");
  ASSERT_TRUE(t.wait_for_text("This node is already running!")) << t.dump();
  t.literal(" ");
}

// Ticks of ten minutes: a login still reaches the screen at once, because
// the monitor's wake-up cuts the tick short (no tick could draw it in the
// seconds the test waits).
class SlowTicks : public MonitorE2E {
 protected:
  // Ten-minute ticks; no blanker, which would count a tick cut short by a
  // wake-up as a whole one.
  void tune(std::string& cfg) override {
    replace_setting(cfg, 5, "600000");
    replace_setting(cfg, 3, "-1");
  }
};

TEST_F(SlowTicks, LoginWakesTheScreen) {
  std::string name = ascii_user();
  ASSERT_FALSE(name.empty());
  Tmux& t = *tmux_;
  // The first tick has been drawn; the next one is ten minutes away.
  ASSERT_TRUE(t.wait_for([&] { return t.row(4).find(" 1  ") == 0; })) << t.dump();
  ASSERT_EQ(run(sim("login " + quote(top_) + " 2 " + quote(name))), 0);
  EXPECT_TRUE(t.wait_for([&] { return t.row(5).find(name) != std::string::npos; }, 4.0)) << t.dump();
}

}  // namespace
}  // namespace e2e
