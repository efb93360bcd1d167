/*
 * Checks how a node shows itself in the BBS's status file and how "~" shows incoming messages. The
 * presence tests lay down a file of known records, register or unregister, and compare the whole
 * file, so a stray byte anywhere is noticed. The message tests reach show_incoming_message through
 * helpers that queue the keys first, hold the screen lock round the call and hand back the screens
 * drawn. Messages kept for the operator come before those in the message file, and a record taken
 * from that file is removed from it.
 */
#include "messaging/presence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "messaging/node_person.h"
#include "msg_fixture.h"
#include "platform/file.h"

namespace tarn {
namespace {

using msgtest::Fixture;
using msgtest::kStatusRec;
using msgtest::poisoned;
using msgtest::shows;

// A BBS node's own record: every byte of it set, differently per node.
std::string bbs_record(int n) {
  // The same offset differs by 7 from one node to the next, so a record written to the wrong place
  // shows. The largest value, for node 4 at offset 57, is 64 + 28 + 57 = 149: no byte wraps round
  // to zero.
  std::string r(kStatusRec, '\0');
  for (std::size_t i = 0; i < kStatusRec; ++i) r[i] = static_cast<char>(0x40 + n * 7 + i);
  return r;
}

// Builds the record expected of the own node: a flag in byte 3, the login time as 16 bits at 8,
// texts at 12 and 24. The other bytes are zero, so comparing with it also demands that nothing of
// the BBS's former record survives.
std::string presence(bool on_line, std::uint16_t login_time) {
  std::string r(kStatusRec, '\0');
  r[3] = on_line ? 1 : 0;
  testutil::store16(r, 8, login_time);
  testutil::store_text(r, 12, "Tarn/2");
  testutil::store_text(r, 24, "v0.24b the node person");
  return r;
}

// The login time is hour * 256 + minute, without the seconds: 18:05:09 gives 18 * 256 + 5 = 4613,
// and 23:59 gives 23 * 256 + 59 = 5947.
constexpr std::time_t k1805 = 1703441109;  // 24.12.2023 18:05:09 UTC
constexpr std::time_t k2359 = 1703462340;  // 24.12.2023 23:59:00 UTC

TEST(OwnNodePresence, WritesOnlyTheOwnRecordInPlace) {
  const std::string four = bbs_record(1) + bbs_record(2) + bbs_record(3) + bbs_record(4);
  struct Case {
    const char* what;
    int own_node;
    bool file;
    std::string bytes;
    bool on_line;
    std::time_t now;
    int result;
    std::string after;
    int pauses;
  };
  // Record n starts at (n - 1) * 58. For own node 4 in a file of 3 * 58 + 30 = 204 bytes it would
  // run from 174 to 232, past the end, so the piece is left alone and the file does not grow. A
  // node without a whole record in the file still counts as done.
  const Case cases[] = {
      {"own node 3 of 4", 3, true, four, true, k1805, kPresenceDone,
       bbs_record(1) + bbs_record(2) + presence(true, 18 * 256 + 5) + bbs_record(4), 0},
      {"start at 23:59", 1, true, four, true, k2359, kPresenceDone, presence(true, 5947) + four.substr(58), 0},
      {"the exit", 3, true, four, false, k2359, kPresenceDone,
       bbs_record(1) + bbs_record(2) + presence(false, 0) + bbs_record(4), 0},
      {"own node 6 of 4", 6, true, four, true, k1805, kPresenceDone, four, 0},
      {"own node 4 of 3 and a piece", 4, true, four.substr(0, 3 * 58 + 30), true, k1805, kPresenceDone,
       four.substr(0, 3 * 58 + 30), 0},
      {"own node 0", 0, true, four, true, k1805, kPresenceDone, four, 0},
      {"no own node", -1, true, four, true, k1805, kPresenceDone, four, 0},
      {"no own node, no file", -1, false, "", true, k1805, kPresenceDone, "", 0},
      {"no file", 3, false, "", true, k1805, kNoStatusFile, "", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.sys.config.own_node = c.own_node;
    f.clock = c.now;
    if (c.file) testutil::write_file(f.sys.bbbs.node_status_path, c.bytes);
    EXPECT_EQ(c.on_line ? register_own_node(f.sys) : unregister_own_node(f.sys), c.result);
    EXPECT_EQ(f.exists(f.sys.bbbs.node_status_path), c.file);
    if (c.file) {
      EXPECT_EQ(testutil::read_file(f.sys.bbbs.node_status_path), c.after);
    }
    // Only the missing file is waited for: five pauses of 200 ms, a second in all. With no own
    // node the answer comes at once, whether there is a file or not.
    EXPECT_EQ(f.pauses, std::vector<int>(static_cast<std::size_t>(c.pauses), 200));
  }
}

// The form a fatal signal's handler writes: the same "gone" record in the
// same place, and only where the ordinary exit would write it.
TEST(OwnNodePresence, EmergencyFormWritesTheExitRecordOnly) {
  const std::string four = bbs_record(1) + bbs_record(2) + bbs_record(3) + bbs_record(4);
  struct Case {
    const char* what;
    int own_node;
    std::string bytes;
    std::string after;
  };
  const Case cases[] = {
      {"own node 3 of 4", 3, four, bbs_record(1) + bbs_record(2) + presence(false, 0) + bbs_record(4)},
      {"own node 4 of 3 and a piece", 4, four.substr(0, 3 * 58 + 30), four.substr(0, 3 * 58 + 30)},
      {"no own node", -1, four, four},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.sys.config.own_node = c.own_node;
    testutil::write_file(f.sys.bbbs.node_status_path, c.bytes);
    // Arming has to follow the configuration and precede the emergency call: emergency_unregister
    // takes no argument, so what it needs of the System must be left for it beforehand.
    arm_emergency_unregister(f.sys);
    emergency_unregister();
    EXPECT_EQ(testutil::read_file(f.sys.bbbs.node_status_path), c.after);
    // What the ordinary exit writes is the same.
    if (c.own_node > 0) {
      testutil::write_file(f.sys.bbbs.node_status_path, c.bytes);
      unregister_own_node(f.sys);
      EXPECT_EQ(testutil::read_file(f.sys.bbbs.node_status_path), c.after);
    }
  }
  // A link at the name: nothing goes through it.
  Fixture f;
  f.sys.config.own_node = 1;
  const std::string target = f.tmp.file("elsewhere");
  testutil::write_file(target, four);
  std::filesystem::create_symlink(target, f.sys.bbbs.node_status_path);
  arm_emergency_unregister(f.sys);
  emergency_unregister();
  EXPECT_EQ(testutil::read_file(target), four);
}

// Unregistering sets the on-line flag and the login time back to zero and leaves the two texts in
// the record.
TEST(OwnNodePresence, ExitKeepsNickAndNameAfterTheStart) {
  Fixture f;
  f.sys.config.own_node = 2;
  testutil::write_file(f.sys.bbbs.node_status_path, bbs_record(1) + bbs_record(2));
  register_own_node(f.sys);
  unregister_own_node(f.sys);
  EXPECT_EQ(testutil::read_file(f.sys.bbbs.node_status_path), bbs_record(1) + presence(false, 0));
}

// One "~": returns the screen as it was while the window waited.
console::Screen tilde(Fixture& f) {
  // Queued before the call, since the window waits for its key on this same thread.
  f.term.push_key(' ');
  f.sys.screen_lock.lock();
  show_incoming_message(f.sys);
  EXPECT_TRUE(f.sys.screen_lock.held_by_me());
  f.sys.screen_lock.unlock();
  return f.term.last_presented;
}

// In code page 437, 0x84 is ä and 0x94 is ö. A hex escape runs on over any hex digits behind it,
// so a letter from a to f directly after one would need a split literal.
const std::string kNoIncoming = "Ei saapuvia nodeviestej\x84.";
const std::string kTrouble = "Apua, jotain h\x84iri\x94it\x84 nodeviestien lukemisessa!";

TEST(IncomingMessage, ShowsOneRecordPerKeyAndSaysWhenThereIsNone) {
  Fixture f;
  testutil::write_file(f.msg_path(4), poisoned(2, "hello", "ANNA") + poisoned(2, "world", "ANNA"));
  EXPECT_TRUE(shows(tilde(f), "Linjalta 2: hello"));
  EXPECT_TRUE(shows(tilde(f), "Linjalta 2: world"));
  EXPECT_TRUE(shows(tilde(f), kNoIncoming));
  EXPECT_EQ(f.msg_file(4), "");
}

TEST(IncomingMessage, DropsRecordsThatBeginWithAControlOrHighByte) {
  Fixture f;
  std::string file;
  // The literal is split after the first escape because the c of "carriage" would be read as
  // another hex digit. One call passes over all five bad records, the empty text among them, and
  // shows the sixth, which leaves one of the seven.
  for (const char* bad : {"\x0D" "carriage", "\x8E" "high", "\x1F" "unit", "\xFF" "last", ""})
    file += poisoned(3, bad, "X");
  file += poisoned(3, "kept", "X") + poisoned(3, "later", "X");
  testutil::write_file(f.msg_path(4), file);
  EXPECT_TRUE(shows(tilde(f), "Linjalta 3: kept"));
  EXPECT_EQ(msgtest::messages(f.msg_file(4)).size(), 1u);  // the dropped ones are gone too
}

TEST(IncomingMessage, ReadTroubleAndEmptyFile) {
  struct Case {
    const char* what;
    int own_node;
    bool file;
    std::string shown;
  };
  // An empty file means that there are no messages. A missing file and a missing own node both
  // count as trouble.
  const Case cases[] = {
      {"no file", 4, false, kTrouble},
      {"no own node", -1, false, kTrouble},
      {"an empty file", 4, true, kNoIncoming},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.sys.config.own_node = c.own_node;
    if (c.file) testutil::write_file(f.msg_path(4), "");
    EXPECT_TRUE(shows(tilde(f), c.shown));
  }
}

// "~" with `keys` keys for its windows: the screens at its key waits.
std::vector<console::Screen> tilde_windows(Fixture& f, int keys) {
  for (int i = 0; i < keys; ++i) f.term.push_key(' ');
  f.term.waits.clear();
  f.sys.screen_lock.lock();
  show_incoming_message(f.sys);
  EXPECT_TRUE(f.sys.screen_lock.held_by_me());
  f.sys.screen_lock.unlock();
  return f.term.waits;
}

void keep(Fixture& f, KeptMessage m) {
  std::lock_guard<platform::ScreenLock> hold(f.sys.screen_lock);
  keep_for_sysop(f.sys, std::move(m));
}

// The messages the node person kept come first, each in its window, with
// the caller's node and name; the next "~" goes to the message file again.
TEST(IncomingMessage, ShowsTheMessagesKeptSinceTheLastTilde) {
  Fixture f;
  testutil::write_file(f.msg_path(4), poisoned(1, "waiting", "CARL"));
  // Three kept messages use up the three keys, and the one in the file is left for the next call.
  // An empty name leaves out the parentheses.
  keep(f, {2, "ANNA", "hello sysop"});
  keep(f, {3, "", "who am I?"});
  keep(f, {2, "ANNA\n\x1b[2J", "bye\r"});
  const std::vector<console::Screen> shown = tilde_windows(f, 3);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_TRUE(shows(shown[0], "Linjalta 2 (ANNA): hello sysop"));
  EXPECT_TRUE(shows(shown[1], "Linjalta 3: who am I?"));
  EXPECT_TRUE(shows(shown[2], "Linjalta 2 (ANNA\n\x1b[2J): bye\r")) << "the bytes are not shown as glyphs";
  EXPECT_EQ(msgtest::texts(f.inbox(4)), msgtest::Texts{"waiting"});
  {
    std::lock_guard<platform::ScreenLock> hold(f.sys.screen_lock);
    EXPECT_TRUE(f.sys.messaging->kept_messages.empty());
  }
  EXPECT_TRUE(shows(tilde(f), "Linjalta 1: waiting"));
  EXPECT_TRUE(shows(tilde(f), kNoIncoming));
}

TEST(IncomingMessage, SaysHowManyKeptMessagesAreInTheLogOnly) {
  Fixture f;
  // Two more than the limit push out the oldest two, "word 0" and "word 1". The first window gives
  // their number, then kMaxKeptMessages windows follow, beginning with "word 2".
  for (std::size_t i = 0; i < kMaxKeptMessages + 2; ++i) keep(f, {2, "ANNA", "word " + std::to_string(i)});
  const std::vector<console::Screen> shown = tilde_windows(f, static_cast<int>(kMaxKeptMessages) + 1);
  ASSERT_EQ(shown.size(), kMaxKeptMessages + 1);
  EXPECT_TRUE(shows(shown[0], "2 earlier messages to the node person are in the activity log only."));
  EXPECT_TRUE(shows(shown[1], "Linjalta 2 (ANNA): word 2"));
  EXPECT_TRUE(shows(shown.back(), "Linjalta 2 (ANNA): word " + std::to_string(kMaxKeptMessages + 1)));
  EXPECT_TRUE(shows(tilde(f), kTrouble));  // no message file: the take's own answer
}

// While the node person takes a message (its answers may wait seconds on a
// node file the BBS holds), "~" says so at once instead of waiting for it.
TEST(IncomingMessage, SaysSoWhileTheNodePersonTakesAMessage) {
  Fixture f;
  testutil::write_file(f.msg_path(4), poisoned(2, "first", "ANNA") + poisoned(2, "second", "ANNA"));
  std::mutex mu;
  std::condition_variable cv;
  bool delivering = false, tilde_done = false, timed_out = false;
  std::thread node_person([&] {
    take_node_message(f.sys, 4, [&](const NodeMessage&) {
      std::unique_lock<std::mutex> lk(mu);
      delivering = true;
      cv.notify_all();
      // Keeps the take open until "~" is done; wait_for lets go of mu meanwhile. If "~" did wait
      // for the take, each would hold up the other for good. The 10 s limit ends the take instead,
      // and timed_out records it.
      timed_out = !cv.wait_for(lk, std::chrono::seconds(10), [&] { return tilde_done; });
    });
  });
  {
    std::unique_lock<std::mutex> lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return delivering; }))
        << "the node person's take did not begin within 10 s";
  }
  const console::Screen shown = tilde(f);
  {
    // Set under mu, so the change cannot fall between the waiter's look at tilde_done and its
    // going to sleep, where the notification would be lost.
    std::lock_guard<std::mutex> lk(mu);
    tilde_done = true;
  }
  cv.notify_all();
  node_person.join();
  EXPECT_FALSE(timed_out) << "\"~\" waited for the node person's take";
  EXPECT_TRUE(shows(shown, "The node person is taking a message just now: try ~ again in a moment."));
  EXPECT_EQ(msgtest::texts(f.inbox(4)), msgtest::Texts{"second"});
  EXPECT_TRUE(shows(tilde(f), "Linjalta 2: second"));
}

TEST(IncomingMessage, FileBytesAreDrawnAsGlyphs) {
  Fixture f;
  testutil::write_file(f.msg_path(4), poisoned(2, "one\ntwo\rthree", "ANNA"));
  EXPECT_TRUE(shows(tilde(f), "Linjalta 2: one\ntwo\rthree"));
}

}  // namespace
}  // namespace tarn
