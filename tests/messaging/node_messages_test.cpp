#include "messaging/node_messages.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file_faults.h"
#include "messaging/presence.h"
#include "change_clock.h"
#include "msg_fixture.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace tarn {
namespace {

using msgtest::Fixture;
using msgtest::kRec;
using msgtest::Message;
using msgtest::poisoned;
using msgtest::record;
using msgtest::take_into;

TEST(SendNodeMessage, ResultsAndRecords) {
  const std::string t150 = std::string(70, 'a') + std::string(70, 'b') + std::string(10, 'c');
  struct Case {
    const char* what;
    int own_node;
    int extra_nodes;
    int target;
    std::string text;
    SendResult result;
    std::vector<std::string> pieces;  // texts of the records written
    std::uint32_t from;
  };
  const Case cases[] = {
      {"the own node", 3, 0, 3, "hi", kMessageToOwnNode, {}, 0},
      {"a node nobody is on", 4, 0, 2, "hi", kNoActiveUser, {}, 0},
      {"node 0", 4, 0, 0, "hi", kNoActiveUser, {}, 0},
      {"past node_count", 4, 0, 5, "hi", kNoActiveUser, {}, 0},
      {"150 characters", 4, 0, 1, t150, kMessageSent, {t150.substr(0, 70), t150.substr(70, 70), "cccccccccc"}, 4},
      {"the empty text", 4, 0, 1, "", kMessageSent, {""}, 4},
      {"exactly 70", 4, 0, 1, std::string(70, 'x'), kMessageSent, {std::string(70, 'x')}, 4},
      {"71", 4, 0, 1, std::string(71, 'x'), kMessageSent, {std::string(70, 'x'), "x"}, 4},
      {"no own node", -1, 0, 1, "hi", kMessageSent, {"hi"}, 5},
      {"no own node, two extra nodes", -1, 2, 1, "hi", kMessageSent, {"hi"}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.sys.config.own_node = c.own_node;
    f.sys.bbbs.extra_nodes = static_cast<std::uint16_t>(c.extra_nodes);
    f.seat(1, "ANNA");
    f.seat(3, "BERT");  // also on line, yet the own node in the first case
    f.sys.nodes[5].user_present = 1;  // beyond node_count: never a target
    int sent = 0;  // as the metrics count them: once per message, whatever its records
    f.sys.event_sink = [&](const Event& e) { sent += e.kind == EventKind::MessageSent && e.node == c.target ? 1 : 0; };
    EXPECT_EQ(send_node_message(f.sys, c.target, c.text, 16), c.result);
    EXPECT_EQ(sent, c.result == kMessageSent ? 1 : 0);
    if (c.pieces.empty()) {
      EXPECT_FALSE(f.exists(f.msg_path(c.target)));
      continue;
    }
    std::string expected;
    for (const std::string& p : c.pieces) expected += record(static_cast<std::uint16_t>(c.from), p, "Tarn/2");
    EXPECT_EQ(f.msg_file(c.target), expected);
    EXPECT_TRUE(f.pauses.empty());
  }
}

TEST(SendNodeMessage, AppendsBehindWhatIsThere) {
  Fixture f;
  f.seat(2, "ANNA");
  const std::string old = poisoned(7, "older", "SYSOP");
  testutil::write_file(f.msg_path(2), old);
  ASSERT_EQ(send_node_message(f.sys, 2, "newer", 16), kMessageSent);
  EXPECT_EQ(f.msg_file(2), old + record(4, "newer", "Tarn/2"));
}

TEST(SendNodeMessage, BusyFileGivesUpAfterFiveAttemptsHalfASecondApart) {
  Fixture f;
  f.seat(2, "ANNA");
  platform::File holder;
  ASSERT_TRUE(holder.open(f.msg_path(2), platform::Access::Write, platform::Share::DenyReadWrite,
                          platform::Mode::Binary));
  EXPECT_EQ(send_node_message(f.sys, 2, "lost", 16), kMessageFileBusy);
  EXPECT_EQ(f.pauses, (std::vector<int>{500, 500, 500, 500, 500}));
  holder.close();
  EXPECT_EQ(f.msg_file(2), "");
}

// A message that meets a full disk (a file-size limit in a child stands in
// for it) goes into the caller's file whole or not at all: never a record
// cut short, never some of its records without the others.
TEST(SendNodeMessage, OntoAFullDiskLeavesNoPieceOfARecord) {
  const std::string t150 = std::string(70, 'a') + std::string(70, 'b') + std::string(10, 'c');
  const std::string old = poisoned(7, "older", "SYSOP");  // 340 bytes
  const std::string all = record(4, t150.substr(0, 70), "Tarn/2") + record(4, t150.substr(70, 70), "Tarn/2") +
                          record(4, t150.substr(140), "Tarn/2");
  struct Case {
    const char* what;
    std::uint64_t limit;  // bytes the file may grow to
    SendResult result;
    bool sent;
  };
  const Case cases[] = {
      {"no room", 340, kMessageFileBusy, false},
      {"room for part of a record", 500, kMessageFileBusy, false},
      {"room for one record", 680, kMessageFileBusy, false},
      {"room for two records and a part", 1300, kMessageFileBusy, false},
      {"one byte short", 1359, kMessageFileBusy, false},
      {"room for all", 1360, kMessageSent, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.seat(2, "ANNA");
    testutil::write_file(f.msg_path(2), old);
    EXPECT_EQ(testutil::with_file_size_limit(
                  c.limit, [&] { return static_cast<int>(send_node_message(f.sys, 2, t150, kMessageKind)); }),
              static_cast<int>(c.result));
    EXPECT_EQ(f.msg_file(2), c.sent ? old + all : old);
  }
}

TEST(TakeNodeMessage, TakesTheOldestAndKeepsTheRestInOrder) {
  const std::string r1 = poisoned(2, "first", "ANNA");
  const std::string r2 = poisoned(3, "second", "BERT");
  const std::string r3 = poisoned(0x1234, "third", "CARL");
  struct Case {
    const char* what;
    bool file;
    std::string bytes;
    TakeResult result;
    std::uint16_t from;
    std::string text;
    std::string left;
  };
  const Case cases[] = {
      {"three records", true, r1 + r2 + r3, kMessageTaken, 2, "first", r2 + r3},
      {"one record", true, r1, kMessageTaken, 2, "first", ""},
      {"two records and 20 bytes", true, r3 + r2 + std::string(20, 'z'), kMessageTaken, 0x1234, "third", r2},
      {"an empty file", true, "", kNoMessage, 0, "", ""},
      {"less than a record", true, std::string(339, 'q'), kNoMessage, 0, "", std::string(339, 'q')},
      {"no file", false, "", kNoMessageFile, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    if (c.file) testutil::write_file(f.msg_path(4), c.bytes);
    NodeMessage m;
    EXPECT_EQ(take_into(f.sys, 4, m), c.result);
    if (c.result == kMessageTaken) {
      EXPECT_EQ(m.from_node, c.from);
      EXPECT_EQ(m.text, c.text);
    }
    EXPECT_EQ(f.exists(f.msg_path(4)), c.file);
    if (c.file) {
      EXPECT_EQ(f.msg_file(4), c.left);
    }
  }
}

TEST(TakeNodeMessage, OneRecordThenNothing) {
  Fixture f;
  testutil::write_file(f.msg_path(4), poisoned(1, "only", "ANNA"));
  int taken = 0;
  f.sys.event_sink = [&](const Event& e) { taken += e.kind == EventKind::MessageTaken ? 1 : 0; };
  NodeMessage m;
  EXPECT_EQ(take_into(f.sys, 4, m), kMessageTaken);
  EXPECT_EQ(take_into(f.sys, 4, m), kNoMessage);
  EXPECT_EQ(taken, 1);
  EXPECT_TRUE(f.exists(f.msg_path(4)));
}

TEST(TakeNodeMessage, TextsWithoutNulAreCutAtTheirFieldsLastByte) {
  Fixture f;
  std::string r(kRec, 'T');
  testutil::store16(r, 0, 9);
  for (std::size_t i = 260; i < kRec; ++i) r[i] = 'S';
  testutil::write_file(f.msg_path(4), r);
  NodeMessage m;
  ASSERT_EQ(take_into(f.sys, 4, m), kMessageTaken);
  EXPECT_EQ(m.text, std::string(255, 'T'));
  EXPECT_EQ(m.sender, std::string(79, 'S'));
}

// Node 4's message file with one record, open in another program (for
// reading, sharing all) until release().
struct HeldMessageFile {
  explicit HeldMessageFile(Fixture& f) {
    testutil::write_file(f.msg_path(4), bytes);
    held = holder.open(f.msg_path(4), platform::Access::Read, platform::Share::DenyNone, platform::Mode::Binary);
  }
  void release() { holder.close(); }
  const std::string bytes = poisoned(1, "wait", "ANNA");
  platform::File holder;
  bool held = false;
};

TEST(TakeNodeMessage, HeldFileIsBusyAndLeftAlone) {
  Fixture f;
  HeldMessageFile file(f);
  ASSERT_TRUE(file.held);
  NodeMessage m;
  EXPECT_EQ(take_into(f.sys, 4, m), kNoMessageFile);
  EXPECT_EQ(f.pauses.size(), 5u);
  file.release();
  EXPECT_EQ(f.msg_file(4), file.bytes);
}

// The file held by another program while the record is delivered: the
// removal cannot be made then, and the next take removes the record instead
// of delivering it again, also when the next record is the same message.
TEST(TakeNodeMessage, ARecordWhoseRemovalWasBusyIsNotDeliveredAgain) {
  struct Case {
    const char* what;
    std::vector<std::string> records;
    std::vector<std::string> then;  // texts of the later takes, until none
  };
  const Case cases[] = {
      {"the only record", {poisoned(1, "one", "ANNA")}, {}},
      {"another record after it", {poisoned(1, "one", "ANNA"), poisoned(2, "two", "BERT")}, {"two"}},
      {"the same message again after it", {poisoned(1, "one", "ANNA"), poisoned(1, "one", "ANNA")}, {"one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    std::string file;
    for (const std::string& r : c.records) file += r;
    testutil::write_file(f.msg_path(4), file);
    platform::File holder;
    std::vector<std::string> delivered;
    const TakeResult first = take_node_message(f.sys, 4, [&](const NodeMessage& m) {
      delivered.push_back(m.text);
      ASSERT_TRUE(holder.open(f.msg_path(4), platform::Access::Read, platform::Share::DenyNone,
                              platform::Mode::Binary));
    });
    EXPECT_EQ(first, kMessageTaken);
    EXPECT_EQ(f.msg_file(4), file) << "the busy file was changed";
    holder.close();
    NodeMessage m;
    TakeResult r;
    while ((r = take_into(f.sys, 4, m)) == kMessageTaken) delivered.push_back(m.text);
    EXPECT_EQ(r, kNoMessage);
    std::vector<std::string> expected{"one"};
    expected.insert(expected.end(), c.then.begin(), c.then.end());
    EXPECT_EQ(delivered, expected);
  }
}

// Appends as a BBS node does, without any lock.
void append_bytes(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// What happens to a message file between two takes, or while a record is
// delivered.
enum class Meddle { kNone, kEmptiedAndSentAgain, kMadeAnewAndSentAgain, kAppended, kSameAppended, kEmptied };

void meddle(const std::string& path, Meddle how) {
  if (how == Meddle::kNone) return;
  testutil::let_the_change_clock_move(path);
  const std::string one = poisoned(1, "one", "ANNA");
  switch (how) {
    case Meddle::kEmptiedAndSentAgain:
      ASSERT_EQ(::truncate(path.c_str(), 0), 0);
      append_bytes(path, one);
      break;
    case Meddle::kMadeAnewAndSentAgain:
      ASSERT_EQ(std::remove(path.c_str()), 0);
      testutil::write_file(path, one);
      break;
    case Meddle::kAppended:
      append_bytes(path, poisoned(2, "two", "BERT"));
      break;
    case Meddle::kSameAppended:
      append_bytes(path, one);
      break;
    case Meddle::kEmptied:
      ASSERT_EQ(::truncate(path.c_str(), 0), 0);
      break;
    case Meddle::kNone:
      break;
  }
}

// The texts of the takes that follow, until none is left.
std::vector<std::string> take_the_rest(Fixture& f) {
  std::vector<std::string> delivered;
  NodeMessage m;
  TakeResult r;
  while ((r = take_into(f.sys, 4, m)) == kMessageTaken) delivered.push_back(m.text);
  EXPECT_EQ(r, kNoMessage);
  return delivered;
}

// Node 4's message file holding one record, "one" from ANNA, at `path`.
struct OneMessageFixture : Fixture {
  OneMessageFixture() { testutil::write_file(path, poisoned(1, "one", "ANNA")); }
  const std::string path = msg_path(4);
};

// A removal that could not be made (the file was busy) is made by the next
// take only when the file is still as it was; after any change the record
// is delivered again: once too often is allowed, a message sent again and
// taken for the one answered is a message lost.
TEST(TakeNodeMessage, ARecordWhoseRemovalWasBusyIsDeliveredAgainWhenTheFileChanged) {
  struct Case {
    const char* what;
    Meddle how;
    std::vector<std::string> then;  // texts of the later takes, until none
  };
  const Case cases[] = {
      {"unchanged", Meddle::kNone, {}},
      {"emptied, the same text sent again", Meddle::kEmptiedAndSentAgain, {"one"}},
      {"made anew with the same text", Meddle::kMadeAnewAndSentAgain, {"one"}},
      {"another message appended", Meddle::kAppended, {"one", "two"}},
      {"emptied", Meddle::kEmptied, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneMessageFixture f;
    platform::File holder;
    int delivered = 0;
    EXPECT_EQ(take_node_message(f.sys, 4,
                                [&](const NodeMessage&) {
                                  ++delivered;
                                  ASSERT_TRUE(holder.open(f.path, platform::Access::Read, platform::Share::DenyNone,
                                                          platform::Mode::Binary));
                                }),
              kMessageTaken);
    EXPECT_EQ(delivered, 1);
    holder.close();
    ASSERT_EQ(msgtest::texts(f.inbox(4)), msgtest::Texts{"one"}) << "the busy file was changed";
    meddle(f.path, c.how);
    EXPECT_EQ(take_the_rest(f), c.then);
  }
}

// The file changed from outside while its oldest record was delivered: the
// record is removed only from the same file, unchanged or grown at its end;
// a file emptied or made anew keeps what is in it now, to be delivered.
TEST(TakeNodeMessage, ARecordSentAgainWhileTheFirstWasDeliveredIsKept) {
  struct Case {
    const char* what;
    Meddle how;
    std::vector<std::string> then;
  };
  const Case cases[] = {
      {"unchanged", Meddle::kNone, {}},
      {"emptied, the same text sent again", Meddle::kEmptiedAndSentAgain, {"one"}},
      {"made anew with the same text", Meddle::kMadeAnewAndSentAgain, {"one"}},
      {"another message appended", Meddle::kAppended, {"two"}},
      {"the same text appended", Meddle::kSameAppended, {"one"}},
      {"emptied", Meddle::kEmptied, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneMessageFixture f;
    std::vector<std::string> delivered;
    EXPECT_EQ(take_node_message(f.sys, 4,
                                [&](const NodeMessage& m) {
                                  delivered.push_back(m.text);
                                  meddle(f.path, c.how);
                                }),
              kMessageTaken);
    const std::vector<std::string> later = take_the_rest(f);
    delivered.insert(delivered.end(), later.begin(), later.end());
    std::vector<std::string> expected{"one"};
    expected.insert(expected.end(), c.then.begin(), c.then.end());
    EXPECT_EQ(delivered, expected);
  }
}

// The node person's takes and the console's "~" (which never waits for
// another take) from one file at the same time: every record is delivered
// once, whichever take gets it. The deliveries take a while, so that a
// take that did not wait for the other would meet it.
TEST(TakeNodeMessage, TwoTakesFromOneFileAtOnceDeliverEachRecordOnce) {
  constexpr int kRecords = 120;
  Fixture f;
  std::string file;
  for (int i = 0; i < kRecords; ++i) file += record(1, std::to_string(i), "BBS");
  testutil::write_file(f.msg_path(4), file);
  std::mutex mu;
  std::vector<int> delivered;
  std::atomic<int> under_way_seen{0};
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto taker = [&](TakeWait wait) {
    for (;;) {
      const TakeResult r = take_node_message(
          f.sys, 4,
          [&](const NodeMessage& m) {
            {
              std::lock_guard<std::mutex> hold(mu);
              delivered.push_back(std::atoi(m.text.c_str()));
            }
            usleep(300);
          },
          wait);
      if (r == kNoMessage) return;
      if (r == kTakeUnderWay) ++under_way_seen;
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the takes were not done within 60 s";
        return;
      }
    }
  };
  std::thread node_person(taker, TakeWait::kWait);
  std::thread console(taker, TakeWait::kNoWait);
  node_person.join();
  console.join();
  std::vector<int> sorted = delivered;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> each(kRecords);
  for (int i = 0; i < kRecords; ++i) each[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(sorted, each);
  EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end())) << "the records were not taken oldest first";
  EXPECT_EQ(f.msg_file(4), "");
}

// "~" on the console's thread waits neither for a take of the node person's
// nor for a message file that another program holds.
TEST(TakeNodeMessage, ATakeThatMustNotWaitDoesNot) {
  Fixture f;
  HeldMessageFile file(f);
  {
    ASSERT_TRUE(file.held);
    NodeMessage m;
    EXPECT_EQ(take_node_message(f.sys, 4, [&](const NodeMessage& got) { m = got; }, TakeWait::kNoWait),
              kNoMessageFile);
    EXPECT_TRUE(f.pauses.empty()) << "the open was retried";
    file.release();
  }
  {
    std::lock_guard<std::mutex> other_take(f.sys.messaging->take_lock);
    bool called = false;
    EXPECT_EQ(take_node_message(f.sys, 4, [&](const NodeMessage&) { called = true; }, TakeWait::kNoWait),
              kTakeUnderWay);
    EXPECT_FALSE(called);
  }
  EXPECT_EQ(f.msg_file(4), file.bytes);
  NodeMessage m;
  EXPECT_EQ(take_node_message(f.sys, 4, [&](const NodeMessage& got) { m = got; }, TakeWait::kNoWait),
            kMessageTaken);
  EXPECT_EQ(m.text, "wait");
  EXPECT_EQ(f.msg_file(4), "");
}

// A record whose text is "<writer>:<serial>".
std::string numbered(int writer, int serial) {
  return record(static_cast<std::uint16_t>(writer), std::to_string(writer) + ":" + std::to_string(serial), "BBS");
}

// Appends like a BBS node: a deny-none open retried until it comes, one
// record per open.
[[noreturn]] void append_numbered(const std::string& path, int writer, int count) {
  for (int i = 0; i < count; ++i) {
    platform::File f;
    if (!platform::open_retry(f, path, platform::Access::Append, platform::Share::DenyNone, platform::Mode::Binary,
                              {100000, 1}, platform::sleep_ms))
      _exit(2);
    const std::string r = numbered(writer, i);
    if (!f.write(r.data(), r.size())) _exit(3);
  }
  _exit(0);
}

TEST(TakeNodeMessage, RacingAppendersLoseNothingAndDuplicateNothing) {
  Fixture f;
  f.sys.sleep = [](int) { usleep(1000); };
  constexpr int kWriters = 2;
  constexpr int kEach = 150;
  const std::string path = f.msg_path(4);
  std::vector<pid_t> children;
  for (int w = 1; w <= kWriters; ++w) {
    pid_t p = fork();
    ASSERT_GE(p, 0);
    if (p == 0) append_numbered(path, w, kEach);
    children.push_back(p);
  }
  std::vector<int> next(kWriters + 1, 0);
  int taken = 0;
  int running = kWriters;
  // A take whose removal found the file busy every time leaves its record
  // for the next take, which delivers it once more when the file has
  // changed meanwhile (an append): that one repeat is allowed.
  std::string may_repeat;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the writers were not done within 60 s; " << taken << " records taken";
      for (pid_t p : children)
        if (p > 0) kill(p, SIGKILL), waitpid(p, nullptr, 0);
      break;
    }
    NodeMessage m;
    const TakeResult r = take_into(f.sys, 4, m);
    if (r == kMessageTaken) {
      const int w = m.from_node;
      ASSERT_TRUE(w >= 1 && w <= kWriters) << m.text;
      const bool repeat = !may_repeat.empty() && m.text == may_repeat;
      may_repeat = f.sys.messaging->undone_removal_path.empty() ? std::string() : m.text;
      if (repeat) continue;
      // Each writer's records come back once each, in the order written.
      ASSERT_EQ(m.text, std::to_string(w) + ":" + std::to_string(next[static_cast<std::size_t>(w)]));
      ++next[static_cast<std::size_t>(w)];
      ++taken;
      continue;
    }
    if (running == 0) break;  // the writers are done and the file is empty
    for (pid_t& p : children) {
      int status = 0;
      if (p > 0 && waitpid(p, &status, WNOHANG) == p) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        p = -1;
        --running;
      }
    }
  }
  EXPECT_EQ(taken, kWriters * kEach);
}

// Serial number of a numbered record, or -1.
int serial_of(const Message& m) {
  const std::size_t colon = m.text.find(':');
  if (m.from != 1 || colon == std::string::npos || m.sender != "BBS" || !m.zero_filled) return -1;
  return std::atoi(m.text.c_str() + colon + 1);
}

// Takes until the file is empty, telling each serial through `out` as it
// is delivered.
[[noreturn]] void take_all(Fixture& f, int out) {
  for (;;) {
    const TakeResult r = take_node_message(f.sys, 4, [out](const NodeMessage& m) {
      const std::size_t colon = m.text.find(':');
      const int serial = std::atoi(m.text.c_str() + colon + 1);
      if (write(out, &serial, sizeof serial) != sizeof serial) _exit(2);
    });
    if (r != kMessageTaken) _exit(0);
  }
}

// After a take loop ended at some instant: `told` are the serials it
// delivered, `left` the file, whose whole records' serials must show that
// nothing was lost (msgtest::nothing_lost).
void expect_nothing_lost(const std::vector<int>& told, const std::string& left, int records) {
  ASSERT_EQ(left.size() % kRec, 0u);
  std::vector<int> rest;
  for (const Message& m : msgtest::messages(left)) rest.push_back(serial_of(m));
  EXPECT_TRUE(msgtest::nothing_lost(told, rest, records));
}

std::string numbered_file(int records) {
  std::string file;
  for (int i = 0; i < records; ++i) file += numbered(1, i);
  return file;
}

// Runs a take loop in a child that `prepare` may arrange to crash; returns
// the serials it delivered before it ended. `on_report` sees the count
// after each one and may end the child. A child that reports nothing for
// 30 s fails the test and is killed.
std::vector<int> run_take_loop(Fixture& f, void (*prepare)(), const std::function<void(int, pid_t)>& on_report) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  testutil::PowerLoss::shadow();
  pid_t p = fork();
  if (p == 0) {
    close(fds[0]);
    if (prepare) prepare();
    take_all(f, fds[1]);
  }
  close(fds[1]);
  std::vector<int> told;
  for (;;) {
    pollfd in{fds[0], POLLIN, 0};
    if (poll(&in, 1, 30000) != 1) {
      ADD_FAILURE() << "the take loop told nothing for 30 s after " << told.size() << " records";
      kill(p, SIGKILL);
      break;
    }
    int serial;
    if (read(fds[0], &serial, sizeof serial) != sizeof serial) break;
    told.push_back(serial);
    if (on_report) on_report(static_cast<int>(told.size()), p);
  }
  close(fds[0]);
  waitpid(p, nullptr, 0);
  testutil::after_child();
  return told;
}

// A failed change may hand one record out twice (a take whose move or
// truncation failed leaves it in the file): that one repeat is dropped
// before the check that nothing was lost.
std::vector<int> without_one_repeat(std::vector<int> told) {
  for (std::size_t i = 1; i < told.size(); ++i) {
    if (told[i] == told[i - 1]) {
      told.erase(told.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return told;
}

testutil::Fault g_fault;
int g_fault_at = 0;

TEST(TakeNodeMessage, CrashOrFailureAtEveryChangeOfATakeLoopLosesNoWaitingRecord) {
  constexpr int kRecords = 5;
  // Five takes of 4, 3, 2, 1 and 0 moves, each ending with a truncation
  // and its sync.
  constexpr int kChanges = 4 + 3 + 2 + 1 + 5 * 2;
  for (const testutil::Fault& fault : testutil::kFaults) {
    // A file whose truncation always fails hands its last record out again
    // and again: the loop would not end.
    if (fault.persistent) continue;
    for (int at = 1; at <= kChanges + 1; ++at) {
      SCOPED_TRACE(testing::Message() << fault.name << " at change " << at);
      Fixture f;
      testutil::write_file(f.msg_path(4), numbered_file(kRecords));
      g_fault = fault;
      g_fault_at = at;
      const std::vector<int> told =
          run_take_loop(f, [] { testutil::arm_fault(g_fault, g_fault_at); }, {});
      if (fault.error == 0) {
        expect_nothing_lost(told, f.msg_file(4), kRecords);
      } else {
        expect_nothing_lost(without_one_repeat(told), f.msg_file(4), kRecords);
      }
      if (at > kChanges) {
        EXPECT_EQ(told.size(), static_cast<std::size_t>(kRecords));
      }
    }
  }
}

// A writer that ignores the lock appends while a take moves the records
// forward: the take looks at the size again before it cuts the file, and
// the new record stays.
int g_append_at = 0;
std::string g_append_path;
int append_unlocked_at_change(platform::Change, const std::string&, const std::string&) {
  if (--g_append_at != 0) return 0;
  const std::string r = numbered(1, 4);
  const int fd = ::open(g_append_path.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) return 0;
  const ssize_t written = ::write(fd, r.data(), r.size());
  (void)written;
  ::close(fd);
  return 0;
}

TEST(TakeNodeMessage, ARecordAppendedWithoutTheLockDuringATakeIsKept) {
  // A take of four records changes the file four times: three moves, then
  // the cut; the append comes before each move in turn.
  for (int at : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "appended at change " << at);
    Fixture f;
    testutil::write_file(f.msg_path(4), numbered_file(4));
    g_append_path = f.msg_path(4);
    g_append_at = at;
    platform::set_file_change_hook(append_unlocked_at_change);
    NodeMessage m;
    const TakeResult r = take_into(f.sys, 4, m);
    platform::set_file_change_hook(nullptr);
    ASSERT_EQ(r, kMessageTaken);
    EXPECT_EQ(m.text, "1:0");
    EXPECT_LE(g_append_at, 0) << "the append was not made";
    EXPECT_EQ(f.msg_file(4), numbered(1, 1) + numbered(1, 2) + numbered(1, 3) + numbered(1, 4));
  }
}

TEST(TakeNodeMessage, KillDuringATakeLoopLosesNoWaitingRecord) {
  constexpr int kRecords = 300;
  for (int kill_after : {1, 7, 40, 120, 199, 260, 298}) {
    SCOPED_TRACE(testing::Message() << "killed after " << kill_after << " takes");
    Fixture f;
    testutil::write_file(f.msg_path(4), numbered_file(kRecords));
    const std::vector<int> told = run_take_loop(f, nullptr, [&](int count, pid_t p) {
      if (count == kill_after) kill(p, SIGKILL);
    });
    expect_nothing_lost(told, f.msg_file(4), kRecords);
  }
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// A link planted at the name of a BBS file that the node person changes
// (its own message file, which a take cuts; another node's, which a message
// is appended to; the node status file, which its presence is written into):
// the file behind the link is left as it was, the open is not retried, and
// the refusal is reported once, in the log and for the operator, however
// often it is met.
TEST(RefusedLink, NothingGoesThroughAndItIsReportedOnce) {
  struct Case {
    const char* what;
    std::string (*name)(const msgtest::Fixture&);
    void (*act)(msgtest::Fixture&);
  };
  const Case cases[] = {
      {"take from the own node's file", [](const msgtest::Fixture& f) { return f.msg_path(4); },
       [](msgtest::Fixture& f) {
         NodeMessage m;
         EXPECT_EQ(msgtest::take_into(f.sys, 4, m), kNoMessageFile);
       }},
      {"send to node 2", [](const msgtest::Fixture& f) { return f.msg_path(2); },
       [](msgtest::Fixture& f) { EXPECT_EQ(send_node_message(f.sys, 2, "hello", kMessageKind), kMessageFileBusy); }},
      {"presence in the node status file",
       [](const msgtest::Fixture& f) { return f.sys.bbbs.node_status_path; },
       [](msgtest::Fixture& f) { EXPECT_EQ(register_own_node(f.sys), kNoStatusFile); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    msgtest::Fixture f;
    f.seat(2, "ANNA");
    const std::string target = f.tmp.file("elsewhere");
    const std::string kept = msgtest::poisoned(1, "one", "ANNA") + msgtest::poisoned(2, "two", "BERT");
    testutil::write_file(target, kept);
    const std::string name = c.name(f);
    std::filesystem::create_symlink(target, name);
    // On a worker, as the node person and the exits run it.
    f.con.waits_release = std::this_thread::get_id();
    for (int i = 0; i < 3; ++i) std::thread([&] { c.act(f); }).join();
    EXPECT_EQ(testutil::read_file(target), kept);
    EXPECT_TRUE(f.pauses.empty()) << "the open was retried";
    const std::string text = name + " is a link! Tarn/2 does not write through it.";
    EXPECT_EQ(f.log_texts(), std::vector<std::string>{text});
    std::lock_guard<platform::ScreenLock> hold(f.sys.screen_lock);
    ASSERT_EQ(f.sys.operator_messages.size(), 1u);
    EXPECT_EQ(f.sys.operator_messages.front(), (OperatorMessage{true, "ERROR: " + text}));
  }
}

}  // namespace
}  // namespace tarn
