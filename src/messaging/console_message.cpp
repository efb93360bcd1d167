/*
 * Asks for a text under the screen lock, gives the lock up while text and footer go out as two
 * sends, then shows a refusal of the second.
 */
#include "messaging/console_message.h"

#include <cassert>

#include "console/console.h"
#include "console/prompts.h"
#include "messaging/node_messages.h"

namespace tarn {
namespace {

constexpr const char* kTextPrompt = " Message: \n\n ";
// More than kMessagePiece: a text of 80 characters becomes two records, of 70 and 10.
constexpr int kTextLimit = 80;
constexpr const char* kNoUser = "No active user on that node!";
constexpr const char* kToMyself = "Can't send a node message to myself!";
constexpr const char* kFooterCredit = "the sysop's console";

}  // namespace

std::string console_message_footer() {
  return std::string("(This message was sent from Tarn/2 ") + program_version + " " + kFooterCredit + ")";
}

void send_console_message(System& sys, int node) {
  assert(sys.screen_lock.held_by_me());
  console::Console& con = *sys.console;
  if (!node_has_user(sys, node)) {
    console::show_message(con, kNoUser);
    return;
  }
  const std::string text = console::prompt_text(con, kTextPrompt, kTextLimit);
  if (text.empty()) return;

  SendResult footer{};
  {
    // send_node_message takes the screen lock itself and asserts that its caller does not hold it.
    const platform::ScreenLockGap gap(sys.screen_lock);
    send_node_message(sys, node, text, kMessageKind);
    footer = send_node_message(sys, node, console_message_footer(), kMessageKind);
  }

  // The user may have left during the gap, so the send's own check counts here, not the earlier
  // one.
  if (footer == kNoActiveUser) console::show_message(con, kNoUser);
  if (footer == kMessageToOwnNode) console::show_message(con, kToMyself);
}

}  // namespace tarn
