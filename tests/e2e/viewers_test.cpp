// The log viewer and the last-callers screen of the real console against
// the stand-in BBS.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bbs_tree.h"
#include "tmux_driver.h"
#include "texts.h"

namespace e2e {
namespace {

using testtext::kMore;
const std::string& kExitBar = testtext::kShortExit;

// The lines of a CR LF text file, newest (last) first.
std::vector<std::string> lines_newest_first(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    lines.insert(lines.begin(), text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// A 125-byte last-callers record with a name and a node, built here.
std::string call_record(const std::string& name, int node) {
  std::string r(125, '\0');
  testutil::store_text(r, 0, name);
  testutil::store_text(r, 60, "TOWN");
  testutil::store32(r, 90, 1700000000);
  testutil::store32(r, 94, 1700000600);
  r[120] = static_cast<char>(node);
  testutil::store32(r, 121, 2400);
  return r;
}

// A stand-in tree of three nodes without a node person, and the console
// started on it in tmux once `prepare` has laid out extra files.
class ViewersE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = tmp_.dir() + "tree";
    ASSERT_EQ(run(sim("init " + quote(top_) + " --nodes 3 --users 40 --seed 7")), 0);
    std::string cfg = testutil::read_file(top_ + "/tarn.cfg");
    replace_setting(cfg, 4, "200");  // node_rate
    replace_setting(cfg, 10, "-1");  // own_node
    testutil::write_file(top_ + "/tarn.cfg", cfg);
  }
  void start() {
    tmux_ = std::make_unique<Tmux>(top_);
    run_ = std::make_unique<ConsoleRun>(*tmux_, top_);
    ASSERT_TRUE(run_->start()) << tmux_->dump();
  }
  void TearDown() override {
    if (run_) run_->stop();
    run_.reset();
    tmux_.reset();
    end_node_processes(top_);
  }
  // A user-file name of plain capital letters and blanks that fits a
  // last-callers row.
  std::string ascii_user() { return e2e::ascii_user(top_, 15); }
  std::string sim(const std::string& args) { return quote(bbs_sim_binary()) + " " + args; }
  // A call on node 1 that the console sees begin and end.
  void call(const std::string& name) {
    ASSERT_EQ(run(sim("login " + quote(top_) + " 1 " + quote(name))), 0);
    ASSERT_TRUE(tmux_->wait_for([&] { return tmux_->row(4).find(name) != std::string::npos; })) << tmux_->dump();
    ASSERT_EQ(run(sim("logout " + quote(top_) + " 1 --grow")), 0);
    ASSERT_TRUE(tmux_->wait_for([&] { return tmux_->row(4).find("Nobody") != std::string::npos; })) << tmux_->dump();
  }
  std::string db() { return testutil::read_file(top_ + "/tarnlcu.dat"); }

  testutil::TempDir tmp_;
  std::string top_;
  std::unique_ptr<Tmux> tmux_;
  std::unique_ptr<ConsoleRun> run_;
};

TEST_F(ViewersE2E, ActivityLogNewestFirst) {
  ASSERT_NO_FATAL_FAILURE(start());
  Tmux& t = *tmux_;
  ASSERT_EQ(run(sim("node " + quote(top_) + " 2 </dev/null >/dev/null 2>&1 &")), 0);
  const std::string log_path = top_ + "/tarn.log";
  ASSERT_TRUE(t.wait_for([&] {
    return testutil::read_file(log_path).find("Status of node 2 changed to 'running'.") != std::string::npos;
  }));
  const std::vector<std::string> lines = lines_newest_first(testutil::read_file(log_path));
  ASSERT_GE(lines.size(), 3u);
  t.literal("v");
  ASSERT_TRUE(t.wait_for_text(kExitBar)) << t.dump();
  EXPECT_EQ(t.row(0), "");
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(t.row(static_cast<int>(i) + 1), lines[i]);
  EXPECT_EQ(t.row(static_cast<int>(lines.size()) + 1), kExitBar);
  EXPECT_NE(lines[0].find("Status of node 2 changed to 'running'."), std::string::npos);
  EXPECT_EQ(lines.back().substr(15), std::string(60, '-'));
  t.literal(" ");
  EXPECT_TRUE(t.wait_for_text("The Tarn/2 v0.24b")) << t.dump();
}

TEST_F(ViewersE2E, NodeLogPaged) {
  // Node 2's log: 40 lines, while the stand-in itself is idle.
  std::string log;
  for (int i = 1; i <= 40; ++i) log += "20.12.26 10:00:00 event " + std::to_string(i) + "\r\n";
  testutil::write_file(top_ + "/bbs/logs/node2.log", log);
  ASSERT_NO_FATAL_FAILURE(start());
  Tmux& t = *tmux_;
  t.literal("2");
  t.literal("l");
  ASSERT_TRUE(t.wait_for([&] { return t.row(24) == kMore; })) << t.dump();
  EXPECT_EQ(t.row(1), "20.12.26 10:00:00 event 40");
  EXPECT_EQ(t.row(23), "20.12.26 10:00:00 event 18");
  t.literal("y");
  ASSERT_TRUE(t.wait_for([&] { return t.row(1) == "20.12.26 10:00:00 event 17"; })) << t.dump();
  EXPECT_EQ(t.row(17), "20.12.26 10:00:00 event 1");
  EXPECT_EQ(t.row(18), kExitBar);
  t.literal(" ");
  ASSERT_TRUE(t.wait_for_text("The Tarn/2 v0.24b")) << t.dump();

  // L asks for the node; n at the first prompt ends the view at once.
  t.literal("L");
  ASSERT_TRUE(t.wait_for_text("BBBS log file for node number...?")) << t.dump();
  t.literal("2");
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for([&] { return t.row(24) == kMore; })) << t.dump();
  t.literal("n");
  EXPECT_TRUE(t.wait_for_text("The Tarn/2 v0.24b")) << t.dump();
}

// A node log whose tail is 1 GiB of NULs (sparse: it costs no disk): the
// first page of it comes at once, and Ctrl-C ends the process also while
// the view runs through it without stopping, reading no key.
TEST_F(ViewersE2E, InterruptEndsAViewOfARunWithoutLineEnds) {
  const std::string log = top_ + "/bbs/logs/node2.log";
  testutil::write_file(log, "20.12.26 10:00:00 the last real line\r\n");
  std::filesystem::resize_file(log, std::uintmax_t{1} << 30);
  ASSERT_NO_FATAL_FAILURE(start());
  Tmux& t = *tmux_;
  t.literal("2");
  t.literal("l");
  ASSERT_TRUE(t.wait_for([&] { return t.row(24) == kMore; })) << t.dump();
  EXPECT_EQ(t.row(1), "");
  t.literal("c");
  // The view goes on through the empty rows of the run.
  ASSERT_TRUE(t.wait_for([&] { return t.row(24) != kMore; })) << t.dump();
  const auto sent = std::chrono::steady_clock::now();
  t.keys("C-c");
  const bool ended = t.wait_for_text("status=0", 3.0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  EXPECT_TRUE(ended) << "no end " << took.count() << " ms after Ctrl-C\n" << t.dump();
}

TEST_F(ViewersE2E, LastCallersAfterCalls) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string name = ascii_user();
  ASSERT_FALSE(name.empty());
  ASSERT_NO_FATAL_FAILURE(call(name));
  ASSERT_TRUE(tmux_->wait_for([&] { return db().size() == 125; })) << tmux_->dump();
  Tmux& t = *tmux_;
  t.literal("a");
  ASSERT_TRUE(t.wait_for_text(kExitBar)) << t.dump();
  EXPECT_EQ(t.row(2), "Node Name           City          Login Logout Mw  Mr  Md    Fu/kbu   Fd/kbd");
  const std::string row = t.row(4);
  EXPECT_EQ(row.substr(0, 4 + name.size()), " 1  " + name) << t.dump();
  // The stand-in's --grow: 2 written, 5 read, 1 grabbed, 1 up of 100 KB, 2
  // down of 250 KB.
  EXPECT_NE(row.find("2   5   1    001/0100 002/0250"), std::string::npos) << t.dump();
  EXPECT_EQ(t.row(6), kExitBar);
  t.literal(" ");
  EXPECT_TRUE(t.wait_for_text("The Tarn/2 v0.24b")) << t.dump();
}

TEST_F(ViewersE2E, CallEndingAtTheMorePromptIsRecorded) {
  std::string calls;
  for (int i = 1; i <= 30; ++i) calls += call_record("EARLY CALL " + std::to_string(i), 2);
  testutil::write_file(top_ + "/tarnlcu.dat", calls);
  ASSERT_NO_FATAL_FAILURE(start());
  Tmux& t = *tmux_;
  const std::string name = ascii_user();
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(run(sim("login " + quote(top_) + " 1 " + quote(name))), 0);
  ASSERT_TRUE(t.wait_for([&] { return t.row(4).find(name) != std::string::npos; })) << t.dump();

  t.literal("a");
  ASSERT_TRUE(t.wait_for([&] { return t.row(24) == kMore; })) << t.dump();
  ASSERT_EQ(run(sim("logout " + quote(top_) + " 1 --grow")), 0);
  ASSERT_TRUE(t.wait_for([&] { return db().size() == 31 * 125; })) << db().size();
  EXPECT_EQ(text_at(db(), 30 * 125, 30), name);
  EXPECT_EQ(t.row(24), kMore);  // still waiting for the answer
  EXPECT_EQ(t.row(4).substr(0, 17), " 2  EARLY CALL 30");
  t.literal("n");
  ASSERT_TRUE(t.wait_for([&] { return t.row(1) == kExitBar; })) << t.dump();
  t.literal(" ");
  EXPECT_TRUE(t.wait_for_text("The Tarn/2 v0.24b")) << t.dump();
}

}  // namespace
}  // namespace e2e
