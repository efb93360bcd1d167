/*
 * Runs the tip sender over a file of tips and a few seated nodes, then reads what landed in the
 * nodes' message files. A round of send_next_tip takes the line at tip_index and sends it to the
 * users who qualify; run_tip_sender repeats such rounds with pauses, which the test's callback
 * records instead of sleeping. The index is kept in the System's messaging state, so successive
 * rounds on one fixture go on where the last one stopped.
 */
#include "messaging/tips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "messaging/node_person.h"
#include "msg_fixture.h"

namespace tarn {
namespace {

using msgtest::Fixture;
using msgtest::Texts;
using msgtest::texts;

// Runs `rounds` intervals and gives what node 1 received in each (an empty
// list: nothing), emptying its file between rounds.
std::vector<Texts> rounds(Fixture& f, int count) {
  std::vector<Texts> out;
  for (int i = 0; i < count; ++i) {
    send_next_tip(f.sys);
    out.push_back(texts(f.inbox(1)));
    testutil::write_file(f.msg_path(1), "");
  }
  return out;
}

TEST(TipSender, LinesGoOutInFileOrderWithAnEmptyIntervalAfterTheLast) {
  const std::string hundred(100, 'h');
  struct Case {
    const char* what;
    std::string file;
    std::vector<Texts> got;
  };
  // A line is sent up to 79 characters, as one message of 70 and one of 9; the other 21 of the 100
  // are not sent. An empty line goes out as an empty message, {""}, whereas {} is a round in which
  // nothing was sent.
  const Case cases[] = {
      {"three lines", "T1\r\nT2\r\nT3\r\n", {{"T1"}, {"T2"}, {"T3"}, {}, {"T1"}}},
      {"a last line without line end", "T1\r\nT2", {{"T1"}, {"T2"}, {}, {"T1"}}},
      {"a carriage return ends a line", "T1\rT2\r\n", {{"T1"}, {"T2"}, {}}},
      {"100 characters", hundred + "\r\nT2\r\n", {{hundred.substr(0, 70), hundred.substr(70, 9)}, {"T2"}}},
      {"100 characters, the last line", "T1\r\n" + hundred, {{"T1"}, {hundred.substr(0, 70), hundred.substr(70, 9)}, {}}},
      {"an empty line", "T1\r\n\r\nT3\r\n", {{"T1"}, {""}, {"T3"}}},
      {"an empty file", "", {{}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.seat(1, "ANNA");
    testutil::write_file(tips_file_path(f.sys.config), c.file);
    EXPECT_EQ(rounds(f, static_cast<int>(c.got.size())), c.got);
  }
}

TEST(TipSender, WhoGetsTheTip) {
  struct Case {
    const char* what;
    int tips_local;
    std::uint32_t speed;
    bool logged_in;
    std::string name;
    bool gets;
  };
  // Speed 0 marks a local user, who gets tips at tips_local 1 but not at 0 or 2. A name is left
  // out when it stands anywhere within a listed line: ERT is found in BERT, while BERT with a line
  // feed and X matches no line.
  const Case cases[] = {
      {"a remote user", 0, 28800, true, "ANNA", true},
      {"a local user", 0, 0, true, "ANNA", false},
      {"a local user with tips_local 1", 1, 0, true, "ANNA", true},
      {"a local user with tips_local 2", 2, 0, true, "ANNA", false},
      {"a node not logged in", 0, 28800, false, "ANNA", false},
      {"a user on the list", 0, 28800, true, "BERT", false},
      {"a user whose name is in a listed line", 0, 28800, true, "ERT", false},
      {"a listed name with a line feed", 0, 28800, true, "LINE\nFEED", false},
      {"a line feed where the listed name has none", 0, 28800, true, "BERT\nX", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.sys.config.tips_local = c.tips_local;
    f.seat(2, c.name, c.speed);
    f.sys.nodes[2].logged_in = c.logged_in ? 1 : 0;
    f.seat(1, "CARL");  // the control: always gets it
    f.seat(4, "OWN");   // the own node never does
    testutil::write_file(tips_file_path(f.sys.config), "tip\r\n");
    // As the node person writes the names: a line feed as 0x10 'J'.
    testutil::write_file(no_tips_list_path(f.sys.config), "BERT\r\nLINE\x10JFEED\r\n");
    EXPECT_TRUE(send_next_tip(f.sys));
    EXPECT_EQ(texts(f.inbox(1)), Texts{"tip"});
    EXPECT_EQ(texts(f.inbox(2)), c.gets ? Texts{"tip"} : Texts{});
    EXPECT_FALSE(f.exists(f.msg_path(4)));
  }
}

TEST(TipSender, MissingFileKeepsTheIndex) {
  Fixture f;
  f.seat(1, "ANNA");
  // The index counts from 0, so 2 is the third line: once the file is there, T3 goes out and not
  // T1.
  f.sys.messaging->tip_index = 2;
  EXPECT_FALSE(send_next_tip(f.sys));
  EXPECT_EQ(f.sys.messaging->tip_index, 2);
  testutil::write_file(tips_file_path(f.sys.config), "T1\r\nT2\r\nT3\r\n");
  EXPECT_TRUE(send_next_tip(f.sys));
  EXPECT_EQ(texts(f.inbox(1)), Texts{"T3"});
}

TEST(TipSender, PausesBetweenRounds) {
  struct Case {
    const char* what;
    int interval;
    bool file;
    std::vector<int> pauses;
  };
  // At interval 0 the two lines and the empty round after them make three pauses of 0, and the
  // empty round adds one of 1000 before the cycle starts over. At 5 seconds nothing is added.
  const Case cases[] = {
      {"every 5 seconds", 5, true, {5000, 5000, 5000, 5000}},
      {"no file, every 5 seconds", 5, false, {5000, 5000, 5000}},
      // A round that takes no line waits a second, so a missing file cannot
      // keep a processor busy.
      {"interval 0", 0, true, {0, 0, 0, 1000, 0, 0}},
      {"interval 0, no file", 0, false, {0, 1000, 0, 1000}},
      // Every negative interval is off, not only -1: nothing is sent.
      {"interval -1", -1, true, {}},
      {"interval -10", -10, true, {}},
      {"interval -2147483648", INT32_MIN, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.sys.config.tip_interval = c.interval;
    f.seat(1, "ANNA");
    if (c.file) testutil::write_file(tips_file_path(f.sys.config), "A\r\nB\r\n");
    std::vector<int> pauses;
    // Returning true ends the sender. The count is compared after the push, so it is at least 1: a
    // case that expects no pauses could never match 0 and needs the limit of ten to end.
    run_tip_sender(f.sys, [&](int ms) {
      pauses.push_back(ms);
      // At most ten rounds of a case that expects none.
      return pauses.size() == std::max<std::size_t>(c.pauses.size(), c.pauses.empty() ? 10 : 0);
    });
    EXPECT_EQ(pauses, c.pauses);
    if (c.pauses.empty()) {
      EXPECT_FALSE(f.exists(f.msg_path(1))) << "tips were sent";
    }
  }
}

}  // namespace
}  // namespace tarn
