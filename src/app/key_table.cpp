/*
 * Maps key codes to commands through one table, kKeyTable, which also feeds the help. dispatch_key
 * takes the code from ms.last_key, finds its row, settles the node by prompt or from
 * ms.active_node, and calls the row's function. key_help and dispatched_keys walk the same rows,
 * so a new row is dispatched, explained and listed at once. The cmd_ functions give the screens'
 * functions one common signature and leave unnamed the parameters they do not use.
 */
#include "app/key_table.h"

#include <cassert>
#include <cstdio>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/prompts.h"
#include "messaging/console_message.h"
#include "messaging/presence.h"
#include "monitor/run_state.h"
#include "platform/format.h"
#include "screens/bulletin_viewer.h"
#include "screens/call_history.h"
#include "screens/help.h"
#include "screens/last_callers.h"
#include "screens/log_viewer.h"
#include "screens/overview.h"
#include "screens/settings.h"
#include "screens/system_info.h"
#include "screens/usage_stats.h"
#include "screens/user_db_stats.h"
#include "screens/user_sheet.h"

namespace tarn {
namespace {

// Dereferenced without a check: sys.console has to be set before a key that prompts or is unknown
// gets dispatched.
console::Console& con(System& sys) { return *sys.console; }

// For a key that is handled outside the table but still needs a row: without one, Esc would be
// missing from the help and would get the unknown-command window.
void cmd_nothing(System&, MainState&, int) {}

// Wraps from the first node to the last: with 4 nodes, 3 becomes 2 and 1 becomes 4. An active node
// of 0 also goes to the last. Without the first test, an empty node table would make 0 the active
// node.
void cmd_up(System& sys, MainState& ms, int) {
  if (sys.bbbs.node_count < 1) return;
  ms.active_node = static_cast<std::int8_t>(ms.active_node <= 1 ? sys.bbbs.node_count : ms.active_node - 1);
}

// The counterpart of cmd_up: with 4 nodes, 4 becomes 1. Testing with >= also brings a number
// beyond the last node back to 1. With no nodes the wrap would select node 1, which does not
// exist, hence the early return.
void cmd_down(System& sys, MainState& ms, int) {
  if (sys.bbbs.node_count < 1) return;
  ms.active_node = static_cast<std::int8_t>(ms.active_node >= sys.bbbs.node_count ? 1 : ms.active_node + 1);
}

// Reads the digit from ms.last_key, so it may only be bound to the keys 0 to 9. '7' gives 7 and
// '0' gives 10; a number above the node count leaves the active node as it was, so with 3 nodes
// the key 5 does nothing.
void cmd_digit(System& sys, MainState& ms, int) {
  int n = ms.last_key == '0' ? 10 : ms.last_key - '0';
  if (sys.bbbs.node_count >= n) ms.active_node = static_cast<std::int8_t>(n);
}

void cmd_refresh(System& sys, MainState& ms, int) { refresh_main_screen(sys, ms); }

void cmd_start(System& sys, MainState&, int node) { start_node(sys, node); }
void cmd_bulletin(System& sys, MainState&, int) { show_bulletin(sys); }
void cmd_view_log(System& sys, MainState&, int) {
  view_log(sys, sys.config.log_file);
  // The viewer has to come back with the screen lock held, as dispatch_key was entered with it.
  assert(sys.screen_lock.held_by_me());
}
void cmd_node_log(System& sys, MainState&, int node) { view_node_log(sys, node); }
void cmd_callers_all(System& sys, MainState&, int) { show_last_callers(sys, kAllNodes); }
void cmd_callers(System& sys, MainState&, int node) { show_last_callers(sys, node); }
void cmd_active_user(System& sys, MainState& ms, int) {
  // The caller is looked up by the name in row_names, which is indexed by node number, so
  // active_node must be a valid index there.
  show_user_sheet(sys, ms.row_names[static_cast<std::size_t>(ms.active_node)]);
}
void cmd_user_by_name(System& sys, MainState&, int) { prompt_user_name(sys); }
void cmd_user_by_number(System& sys, MainState&, int) { prompt_user_number(sys); }
void cmd_next_user(System& sys, MainState&, int) { browse_user(sys, +1); }
void cmd_previous_user(System& sys, MainState&, int) { browse_user(sys, -1); }
void cmd_clear_user(System& sys, MainState&, int) { show_user_sheet(sys, ""); }
void cmd_user_db_stats(System& sys, MainState&, int) { show_user_db_stats(sys); }
void cmd_usage_stats(System& sys, MainState&, int) { show_usage_stats(sys); }
void cmd_system_info(System& sys, MainState&, int) { show_system_info(sys); }
void cmd_settings(System& sys, MainState&, int) { show_settings(sys); }
void cmd_help(System& sys, MainState&, int) { show_help(sys); }
void cmd_call_history(System& sys, MainState&, int) { show_call_history(sys); }
void cmd_message(System& sys, MainState&, int node) { send_console_message(sys, node); }
void cmd_incoming(System& sys, MainState&, int) { show_incoming_message(sys); }

// A command, with the node it is for: the node asked for when its row has a
// node prompt, otherwise the active node.
using Command = void (*)(System&, MainState&, int node);
// The order of the fields is that of the initializers in kKeyTable. A row that leaves out the last
// one gets nullptr and so runs for the active node.
struct KeyBinding {
  int key;
  Command run;
  // What tarn --help says of the key; rows next to each other with the same
  // text share one help line.
  const char* help;
  // The prompt that asks for the command's node; nullptr: the active node.
  const char* node_prompt = nullptr;
};

// Keys that do the same share one constant, so their texts cannot drift apart; a single differing
// character would split them into two help lines.
constexpr const char* kDigitHelp = "node 1 to 9, or 10 for 0, becomes active";
constexpr const char* kRefreshHelp = "clear and repaint the screen, re-reading the statistics";
constexpr const char* kBulletinHelp = "show a BBS bulletin, asking for its number";
constexpr const char* kLogHelp = "show Tarn/2's activity log, newest line first";
constexpr const char* kCallersHelp = "list the last callers of all nodes";
constexpr const char* kUserNameHelp = "show a user's sheet, asking for (part of) the name";
constexpr const char* kClearUserHelp = "clear the user sheet";
constexpr const char* kUserStatsHelp = "show the user database statistics";
constexpr const char* kUsageHelp = "show the BBS usage of the last seven days";
constexpr const char* kSystemHelp = "show the system information (file systems, versions)";
constexpr const char* kSettingsHelp = "show the settings in force";
constexpr const char* kCommandHelp = "show the command help";
constexpr const char* kHistoryHelp = "show the call history: weekdays, hours, the last 30 days";

// The key dispatch, one row per key. A key not listed gets the
// unknown-command window; a two-code key not listed does nothing. A row with
// a node prompt asks for its node before its command runs (Esc: it does not
// run); the number typed is handed on as it is, in or out of range.
constexpr KeyBinding kKeyTable[] = {
    {kEsc, cmd_nothing, "quit"},
    {kScanKey + console::scan::Up, cmd_up, "the node above becomes active (wraps around)"},
    {kScanKey + console::scan::Down, cmd_down, "the node below becomes active (wraps around)"},
    {'1', cmd_digit, kDigitHelp},
    {'2', cmd_digit, kDigitHelp},
    {'3', cmd_digit, kDigitHelp},
    {'4', cmd_digit, kDigitHelp},
    {'5', cmd_digit, kDigitHelp},
    {'6', cmd_digit, kDigitHelp},
    {'7', cmd_digit, kDigitHelp},
    {'8', cmd_digit, kDigitHelp},
    {'9', cmd_digit, kDigitHelp},
    {'0', cmd_digit, kDigitHelp},
    {'r', cmd_refresh, kRefreshHelp},
    {'R', cmd_refresh, kRefreshHelp},
    {kCtrlL, cmd_refresh, kRefreshHelp},
    {'e', cmd_start, "run the start command of the active node"},
    {'E', cmd_start, "run the start command of a node, asking for its number",
     " Execute command string for node...? "},
    {'b', cmd_bulletin, kBulletinHelp},
    {'B', cmd_bulletin, kBulletinHelp},
    {'v', cmd_view_log, kLogHelp},
    {'V', cmd_view_log, kLogHelp},
    {'l', cmd_node_log, "show the active node's BBS log, newest line first"},
    {'L', cmd_node_log, "show a node's BBS log (0: the system log), asking",
     " BBBS log file for node number...? "},
    {'a', cmd_callers_all, kCallersHelp},
    {'A', cmd_callers_all, kCallersHelp},
    {'n', cmd_callers, "list the last callers of the active node"},
    {'N', cmd_callers, "list the last callers of a node, asking for it", " Last callers of node number...? "},
    {kEnter, cmd_active_user, "show the user sheet of the active node's caller"},
    {'p', cmd_user_by_name, kUserNameHelp},
    {'P', cmd_user_by_name, kUserNameHelp},
    {'#', cmd_user_by_number, "show the user sheet of a user number, asking for it"},
    {'+', cmd_next_user, "show the next user's sheet (wraps around)"},
    {'-', cmd_previous_user, "show the previous user's sheet (wraps around)"},
    {'c', cmd_clear_user, kClearUserHelp},
    {'C', cmd_clear_user, kClearUserHelp},
    {'g', cmd_user_db_stats, kUserStatsHelp},
    {'G', cmd_user_db_stats, kUserStatsHelp},
    {'u', cmd_usage_stats, kUsageHelp},
    {'U', cmd_usage_stats, kUsageHelp},
    {'i', cmd_system_info, kSystemHelp},
    {'I', cmd_system_info, kSystemHelp},
    {'k', cmd_settings, kSettingsHelp},
    {'K', cmd_settings, kSettingsHelp},
    {'w', cmd_call_history, kHistoryHelp},
    {'W', cmd_call_history, kHistoryHelp},
    {'h', cmd_help, kCommandHelp},
    {'H', cmd_help, kCommandHelp},
    {'s', cmd_message, "send a node message to the active node's caller"},
    {'S', cmd_message, "send a node message to a node's caller, asking",
     " Which node should the message be sent to? "},
    {'~', cmd_incoming, "show the messages callers sent to the own node"},
};

}  // namespace

// Needs ms.last_key and ms.ticks_passed set for the current tick. The first row with the key wins,
// so a second row for the same key would appear in the help but never run.
void dispatch_key(System& sys, MainState& ms) {
  assert(sys.screen_lock.held_by_me());
  if (ms.last_key == kNoKey) {
    // Ticks are added as passed, not as one per call, so that idle time stays right when several
    // went by since the last call.
    ms.idle_ticks += ms.ticks_passed;
    return;
  }
  // The blanker counts ticks without a key.
  ms.idle_ticks = 0;
  const int key = ms.last_key;
  for (const KeyBinding& b : kKeyTable) {
    if (b.key != key) continue;
    // The prompt's number replaces the active node for this command alone; ms.active_node is not
    // changed by asking.
    int node = ms.active_node;
    if (b.node_prompt != nullptr) {
      bool escaped = false;
      node = console::prompt_number(con(sys), b.node_prompt, &escaped);
      if (escaped) return;
    }
    b.run(sys, ms, node);
    return;
  }
  // A two-code key has no character to show: cut down to a char, 0x141 would be reported as "A".
  if (key >= kScanKey) return;
  console::show_message(con(sys),
                        platform::format("Command \"%c\" is unknown. Type H for help!", static_cast<char>(key)));
}

// The order of the tests matters: Enter (13) and Esc (27) are found in kNames first, as otherwise
// Enter would be called Ctrl-M.
std::string key_name(int key) {
  struct Named {
    int key;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {kEsc, "Esc"},
      {kEnter, "Enter"},
      {' ', "Space"},
      {kScanKey + console::scan::Up, "Up"},
      {kScanKey + console::scan::Down, "Down"},
      {kScanKey + console::scan::Left, "Left"},
      {kScanKey + console::scan::Right, "Right"},
      {kScanKey + console::scan::PgUp, "PgUp"},
      {kScanKey + console::scan::PgDn, "PgDn"},
      {kScanKey + console::scan::Home, "Home"},
      {kScanKey + console::scan::End, "End"},
  };
  for (const Named& n : kNames) {
    if (n.key == key) return n.name;
  }
  // Relies on the scan codes of F1 to F10 being consecutive: the code two above F1 gives F3.
  if (key >= kScanKey + console::scan::F1 && key <= kScanKey + console::scan::F10) {
    return platform::format("F%d", key - kScanKey - console::scan::F1 + 1);
  }
  // Control codes count from Ctrl-A as 1, so 12 gives 'A' + 11, "Ctrl-L".
  if (key >= 1 && key <= 26) return platform::format("Ctrl-%c", 'A' + key - 1);
  // The blank is left out because kNames calls it "Space"; 0x7F and higher codes without a name
  // fall through to hexadecimal.
  if (key > ' ' && key < 0x7F) return std::string(1, static_cast<char>(key));
  return platform::format("0x%02X", key);
}

// Only the row just before is compared, so equal texts further apart stay separate lines and the
// rows of a group have to be kept together in the table. The rows r, R and Ctrl-L become one line
// with the keys "r R Ctrl-L".
std::vector<KeyHelp> key_help() {
  std::vector<KeyHelp> lines;
  const char* last = nullptr;
  for (const KeyBinding& b : kKeyTable) {
    // Compares the characters, not the pointers, so equal literals merge as well. The null test
    // covers the first row, when there is no line to append to yet.
    if (last != nullptr && std::string_view(last) == b.help) {
      lines.back().keys.append(" ").append(key_name(b.key));
      continue;
    }
    lines.push_back({key_name(b.key), b.help});
    last = b.help;
  }
  return lines;
}

// Gives one code per row without merging, so r, R and Ctrl-L are three entries here.
std::vector<int> dispatched_keys() {
  std::vector<int> keys;
  for (const KeyBinding& b : kKeyTable) keys.push_back(b.key);
  return keys;
}

}  // namespace tarn
