/*
 * Drives the console's message sender with scripted keystrokes and compares the target node's
 * message file, byte for byte, with records the fixture packs. The footer is checked first by
 * itself, since the sending cases then expect it as their last record.
 */
#include "messaging/console_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msg_fixture.h"

namespace tarn {
namespace {

using msgtest::Fixture;
using msgtest::record;
using msgtest::shows;

TEST(ConsoleMessage, FooterIsOneRecordNamingTheVersion) {
  const std::string footer = console_message_footer();
  // A text over 70 characters is split across records, so a longer footer would take two.
  EXPECT_LE(footer.size(), 70u);
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(footer.rfind("(This message was sent from Tarn/2 v0.24b ", 0), 0u);
  EXPECT_EQ(footer.back(), ')');
}

TEST(ConsoleMessage, KeysToRecordsAndWindows) {
  const std::string footer = console_message_footer();
  const std::string t75 = std::string(70, 'm') + "12345";
  struct Case {
    const char* what;
    int own_node;
    int node;          // the argument
    std::string keys;  // typed into the prompts
    int target;        // the node whose file is looked at
    std::vector<std::string> records;
    std::string shown;  // in the last window, or empty: none after the input
  };
  // 75 characters split at 70: seventy m's, then "12345", then the footer in its own record.
  const Case cases[] = {
      {"node 3, hi", 4, 3, "hi\r", 3, {"hi", footer}, " Message:"},
      {"s, 75 characters", 4, 3, t75 + "\r", 3, {t75.substr(0, 70), "12345", footer}, " Message:"},
      {"an empty input", 4, 3, "\r", 3, {}, " Message:"},
      {"nobody on the node", 4, 2, "x\r", 2, {}, "No active user on that node!"},
      {"a node past node_count", 4, 9, "x\r", 9, {}, "No active user on that node!"},
      {"the own node", 3, 3, "hi\r", 3, {}, "Can't send a node message to myself!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.sys.config.own_node = c.own_node;
    f.seat(1, "ANNA");
    f.seat(3, "BERT");
    f.term.push_keys(c.keys.c_str());
    f.term.push_key(' ');  // for a message window, if one comes
    // The fixture starts with the screen lock released; the sender is called with it held and must
    // return with it still held.
    f.sys.screen_lock.lock();
    send_console_message(f.sys, c.node);
    EXPECT_TRUE(f.sys.screen_lock.held_by_me());
    f.sys.screen_lock.unlock();
    EXPECT_TRUE(shows(f.term.last_presented, c.shown));
    std::string expected;
    for (const std::string& r : c.records) expected += record(static_cast<std::uint16_t>(c.own_node), r, "Tarn/2");
    // An empty input or a refusal must not even create the file, so no lone footer is sent.
    if (c.records.empty()) {
      EXPECT_FALSE(f.exists(f.msg_path(c.target)));
    } else {
      EXPECT_EQ(f.msg_file(c.target), expected);
    }
  }
}

}  // namespace
}  // namespace tarn
