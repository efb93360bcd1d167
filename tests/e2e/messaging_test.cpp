// Node messages between the console and the stand-in BBS: the own node's
// presence, messages typed at the console, the node person's answers and
// the tips.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "bbs_tree.h"
#include "tmux_driver.h"

namespace e2e {
namespace {

// Checks the console through the raw node files as well as the screen: expected bytes are built by
// hand and compared whole, so stray bytes fail too. The fixture makes a fresh tree for a test and
// sets its settings, then the test starts the console in tmux when its callers and lists are
// ready. From there it polls the screen or a file's size before it compares anything, because the
// console works in its own process. Tests that end the console themselves must clear the shared
// running flag, or the teardown would stop it a second time.
constexpr std::size_t kMsgRec = 340;

// A record as the console must write it: every byte after a text's NUL zero.
std::string message_record(std::uint16_t from, const std::string& text) {
  // Layout in bytes: sending node at 0, kind at 2, text from 4 to 259, sender's name from 260 to
  // 339. Starting from zeros is what makes a whole-record comparison catch leftovers after a short
  // text.
  std::string r(kMsgRec, '\0');
  testutil::store16(r, 0, from);
  testutil::store16(r, 2, 16);
  testutil::store_text(r, 4, text);
  testutil::store_text(r, 260, "Tarn/2");
  return r;
}
// A separator at the very end adds no empty piece, while one in the middle does: "a\n\nb\n" gives
// "a", "" and "b". The separator must not be empty, or the position would never advance.
std::vector<std::string> split_lines(const std::string& text, const std::string& end) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t e = text.find(end, pos);
    // A last line without its separator is still kept; the position then passes the end and the
    // loop stops.
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(pos, e - pos));
    pos = e + end.size();
  }
  return out;
}

class MessagingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = tmp_.dir() + "tree";
    ASSERT_EQ(run(sim("init " + quote(top_) + " --nodes 3 --users 40 --seed 7")), 0);
    set_setting(4, "200");  // node_rate
    set_setting(11, "-1");  // tip_interval
    tmux_ = std::make_unique<Tmux>(top_);
  }
  void TearDown() override {
    if (running_) run_->stop();
    run_.reset();
    tmux_.reset();
  }
  // Setting lines are the non-comment lines of tarn.cfg, counted from 1.
  void set_setting(int line, const std::string& value) { e2e::set_setting(top_, line, value); }
  // Starts the console in the tree.
  void start_tarn() {
    run_ = std::make_unique<ConsoleRun>(*tmux_, top_);
    ASSERT_TRUE(run_->start()) << tmux_->dump();
    running_ = true;
  }
  // The first plain user logged in on node 1 (`name`), then the console
  // started and showing them on the node's row.
  void start_with_a_caller_on_node_1(std::string& name) {
    name = ascii_users().at(0);
    ASSERT_EQ(run(sim("login " + quote(top_) + " 1 " + quote(name))), 0);
    ASSERT_NO_FATAL_FAILURE(start_tarn());
    ASSERT_TRUE(tmux_->wait_for([&] { return row_shows(1, name); })) << tmux_->dump();
  }
  // Names of the user file made of plain capital letters and blanks.
  std::vector<std::string> ascii_users() { return e2e::ascii_users(top_); }
  std::string sim(const std::string& args) { return quote(bbs_sim_binary()) + " " + args; }
  std::string msg_file(int n) { return testutil::read_file(top_ + "/bbs/node/bbbsmsg." + std::to_string(n)); }
  std::string own_record() { return testutil::read_file(top_ + "/bbs/node/bbbsnode").substr((kOwnNode - 1) * kNodeRec, kNodeRec); }
  bool row_shows(int node, const std::string& text) { return tmux_->row(node + 3).find(text) != std::string::npos; }
  // bbs-sim's reading of a node's messages: FROM, KIND, SENDER, TEXT each.
  std::vector<std::vector<std::string>> inbox(int n) {
    std::string out;
    EXPECT_EQ(run(sim("inbox " + quote(top_) + " " + std::to_string(n)), &out), 0);
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : split_lines(out, "\n")) rows.push_back(split_lines(line + "\t", "\t"));
    return rows;
  }

  testutil::TempDir tmp_;
  std::string top_;
  std::unique_ptr<Tmux> tmux_;
  std::unique_ptr<ConsoleRun> run_;
  bool running_ = false;
};

TEST_F(MessagingE2E, OwnNodeIsOnLineWhileTheConsoleRunsAndNobodyAfterEsc) {
  // Taken before the start, so that the console's own clock reading falls between this time and
  // the one taken after the wait.
  const std::time_t before = std::time(nullptr);
  start_tarn();
  Tmux& t = *tmux_;
  ASSERT_TRUE(t.wait_for([&] { return row_shows(kOwnNode, "Tarn/2") && row_shows(kOwnNode, "Active"); })) << t.dump();
  EXPECT_TRUE(row_shows(kOwnNode, "v0.24b the node person")) << t.dump();
  std::string rec = own_record();
  EXPECT_EQ(rec[3], 1);
  std::vector<std::uint32_t> clocks;
  for (std::time_t at : {before, std::time(nullptr)}) {
    std::tm tm{};
    localtime_r(&at, &tm);
    // Hour in the high byte, minute in the low one: 14:05 gives 14 * 256 + 5 = 3589. Two
    // candidates are kept because the minute may change while the console starts.
    clocks.push_back(static_cast<std::uint32_t>(tm.tm_hour * 256 + tm.tm_min));
  }
  EXPECT_TRUE(u16_at(rec, 8) == clocks[0] || u16_at(rec, 8) == clocks[1]) << u16_at(rec, 8);

  t.keys("Escape");
  ASSERT_TRUE(t.wait_for_text("status=0")) << t.dump();
  running_ = false;
  // Byte 3 and the clock at 8 must be back to zero, but the name and the description stay in the
  // record.
  std::string expected(kNodeRec, '\0');
  testutil::store_text(expected, 12, "Tarn/2");
  testutil::store_text(expected, 24, "v0.24b the node person");
  EXPECT_EQ(own_record(), expected);
}

TEST_F(MessagingE2E, TerminateSignalLeavesTheOwnNodeToNobody) {
  start_tarn();
  Tmux& t = *tmux_;
  ASSERT_TRUE(t.wait_for([&] { return row_shows(kOwnNode, "Active"); })) << t.dump();
  // The signal must leave the same cleared state as Esc, with the same exit status 0.
  ASSERT_TRUE(run_->signal(SIGTERM));
  ASSERT_TRUE(t.wait_for_text("status=0")) << t.dump();
  running_ = false;
  std::string rec = own_record();
  EXPECT_EQ(rec[3], 0);
  EXPECT_EQ(u16_at(rec, 8), 0u);
  EXPECT_EQ(text_at(rec, 12, 12), "Tarn/2");
}

TEST_F(MessagingE2E, ConsoleMessageReachesTheCallersNode) {
  std::string name;
  ASSERT_NO_FATAL_FAILURE(start_with_a_caller_on_node_1(name));
  Tmux& t = *tmux_;
  t.literal("S");
  ASSERT_TRUE(t.wait_for_text("Which node should the message be sent to?")) << t.dump();
  t.literal("1");
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Message:")) << t.dump();
  t.literal("hello node one");
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for([&] { return msg_file(1).size() == 2 * kMsgRec; })) << t.dump();
  const std::string file = msg_file(1);
  EXPECT_EQ(file.substr(0, kMsgRec), message_record(kOwnNode, "hello node one"));
  const std::string footer = text_at(file, kMsgRec + 4, 256);
  EXPECT_EQ(footer.rfind("(This message was sent from Tarn/2 v0.24b ", 0), 0u) << footer;
  EXPECT_EQ(file.substr(kMsgRec), message_record(kOwnNode, footer));

  auto got = inbox(1);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::vector<std::string>{"3", "16", "Tarn/2", "hello node one"}));
  EXPECT_EQ(got[1][3], footer);
  EXPECT_EQ(msg_file(1), "");
}

TEST_F(MessagingE2E, NodePersonAnswersHelpWithSevenRecords) {
  std::string name;
  ASSERT_NO_FATAL_FAILURE(start_with_a_caller_on_node_1(name));
  Tmux& t = *tmux_;
  ASSERT_EQ(run(sim("send " + quote(top_) + " 1 own 'help me'")), 0);
  ASSERT_TRUE(t.wait_for([&] { return msg_file(1).size() == 7 * kMsgRec; })) << t.dump();
  const std::vector<std::string> help = {
      "----------------- The Tarn/2 node person help ------------------",
      "Send me a message containing the keyword \"tipsoff\" and",
      "I will stop sending tips to you.",
      "",
      "Send me a message containing the keyword \"tipson\" and",
      "I will start sending tips to you.",
      std::string(64, '-'),
  };
  std::string expected;
  for (const std::string& line : help) expected += message_record(kOwnNode, line);
  EXPECT_EQ(msg_file(1), expected);
  // Taken: the record is removed once its answer is delivered.
  EXPECT_TRUE(t.wait_for([&] { return msg_file(kOwnNode).empty(); })) << "the help request was not removed";
}

// What a caller writes to the console's node that is no command is answered
// as before, logged with node and name, and shown by "~" afterwards; the
// next "~" finds nothing.
TEST_F(MessagingE2E, ACallersWordsToTheSysopAreLoggedAndShownByTilde) {
  std::string name;
  ASSERT_NO_FATAL_FAILURE(start_with_a_caller_on_node_1(name));
  Tmux& t = *tmux_;
  ASSERT_EQ(run(sim("send " + quote(top_) + " 1 own 'hello sysop, call me'")), 0);
  ASSERT_TRUE(t.wait_for([&] { return msg_file(1).size() == 2 * kMsgRec; })) << "no answer came";
  EXPECT_EQ(text_at(msg_file(1), 4, 256), "Stop mumbling! I can't understand one word you say! :)");
  ASSERT_TRUE(t.wait_for([&] { return msg_file(kOwnNode).empty(); })) << "the message was not removed";
  const std::string log = testutil::read_file(top_ + "/tarn.log");
  EXPECT_NE(log.find("(user) " + name + " on node 1 wrote: hello sysop, call me\r\n"), std::string::npos) << log;

  t.literal("~");
  ASSERT_TRUE(t.wait_for_text("Linjalta 1 (" + name + "): hello sysop, call me")) << t.dump();
  t.keys("Space");
  ASSERT_TRUE(t.wait_for([&] { return !t.screen_contains("hello sysop"); })) << t.dump();
  // Nothing kept now: "~" takes from the file, which is empty. The node
  // person's own look at it may be under way just then; "~" says so, and
  // is pressed again.
  const std::string none = "Ei saapuvia nodeviestej\u00e4.";
  const std::string under_way = "The node person is taking a message just now";
  bool told_none = false;
  for (int tries = 0; tries < 10 && !told_none; ++tries) {
    t.literal("~");
    ASSERT_TRUE(t.wait_for([&] { return t.screen_contains(none) || t.screen_contains(under_way); })) << t.dump();
    told_none = t.screen_contains(none);
    t.keys("Space");
    ASSERT_TRUE(t.wait_for([&] { return !t.screen_contains(none) && !t.screen_contains(under_way); })) << t.dump();
  }
  EXPECT_TRUE(told_none) << "\"~\" found the node person taking a message 10 times in a row";
}

// The node person answers a caller whose message file another program
// holds: each answer waits for it in vain. "~" meanwhile says so at once,
// and the clock and the keys go on.
TEST_F(MessagingE2E, TildeNeverWaitsForTheNodePersonsAnswers) {
  std::string name;
  ASSERT_NO_FATAL_FAILURE(start_with_a_caller_on_node_1(name));
  Tmux& t = *tmux_;
  const std::string caller_file = top_ + "/bbs/node/bbbsmsg.1";
  testutil::write_file(caller_file, "");
  const int held = ::open(caller_file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // The node person's first try to answer opens the file: then it is in
  // the middle of its take.
  const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  ASSERT_GE(inotify_add_watch(opens, caller_file.c_str(), IN_OPEN), 0);
  ASSERT_EQ(run(sim("send " + quote(top_) + " 1 own help")), 0);
  pollfd in{opens, POLLIN, 0};
  ASSERT_EQ(poll(&in, 1, 10000), 1) << "the node person did not try to answer within 10 s";
  ::close(opens);

  t.literal("~");
  const std::string under_way = "The node person is taking a message just now: try ~ again in a moment.";
  EXPECT_TRUE(t.wait_for_text(under_way, 3.0)) << "\"~\" waited for the node person\n" << t.dump();
  const std::string clock = t.row(24).substr(64);
  EXPECT_TRUE(t.wait_for([&] { return t.row(24).substr(64) != clock; }, 3.0)) << "the clock stood still\n" << t.dump();
  t.keys("Space");
  EXPECT_TRUE(t.wait_for([&] { return !t.screen_contains(under_way); }, 3.0)) << "the key went unanswered\n" << t.dump();
  t.literal("~");
  EXPECT_TRUE(t.wait_for_text(under_way, 3.0)) << t.dump();
  t.keys("Space");
  EXPECT_NE(msg_file(kOwnNode), "") << "the help request went before its answers";

  ::close(held);
  EXPECT_TRUE(t.wait_for([&] { return msg_file(kOwnNode).empty(); }, 30.0)) << "the take did not end";
}

TEST_F(MessagingE2E, TipsGoInFileOrderToCallersNotOnTheList) {
  set_setting(11, "1");  // raised to 10 s, the least pause between two tips
  const std::vector<std::string> users = ascii_users();
  ASSERT_GE(users.size(), 2u);
  ASSERT_EQ(run(sim("login " + quote(top_) + " 1 " + quote(users[0]))), 0);
  ASSERT_EQ(run(sim("login " + quote(top_) + " 2 " + quote(users[1]))), 0);
  testutil::write_file(top_ + "/tarnntip.lst", users[1] + "\r\n");
  start_tarn();
  Tmux& t = *tmux_;
  ASSERT_TRUE(t.wait_for([&] { return msg_file(1).size() >= 2 * kMsgRec; }, 40.0)) << t.dump();
  const std::vector<std::string> tips = split_lines(testutil::read_file(top_ + "/tarntips.txt"), "\r\n");
  const std::string file = msg_file(1);
  EXPECT_EQ(file.substr(0, 2 * kMsgRec), message_record(kOwnNode, tips.at(0)) + message_record(kOwnNode, tips.at(1)));
  EXPECT_EQ(msg_file(2), "");
  EXPECT_EQ(msg_file(kOwnNode), "");
}

}  // namespace
}  // namespace e2e
