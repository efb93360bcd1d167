/*
 * Lists finished calls on the console, newest first, for one node or for all of them.
 * show_last_callers settles the node number, has read_last_callers collect the matching records in
 * memory, and then writes them row by row, with a more prompt whenever the screen is full.
 * last_caller_row builds each row as coloured pieces without touching the screen, and its column
 * widths have to agree with those of last_caller_heads.
 */
#include "lastcallers/last_callers_screen.h"

#include <cassert>
#include <cstdint>
#include <ctime>
#include <string>

#include "console/console.h"
#include "console/prompts.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/time.h"
#include "screens/overview.h"
#include "screens/pager.h"

namespace tarn {
namespace {

constexpr std::uint8_t kNodeAttr = 0x0E;
constexpr std::uint8_t kNameAttr = 0x0B;
constexpr std::uint8_t kCityAttr = 0x0D;
constexpr std::uint8_t kTimeAttr = 0x0A;
constexpr std::uint8_t kMessageAttr = 0x0C;
constexpr std::uint8_t kFileAttr = 0x03;
constexpr std::uint8_t kSlashAttr = 0x0B;

void write_row(console::Screen& s, const LastCallerRecord& r) {
  for (const LastCallerPiece& p : last_caller_row(r)) {
    s.set_attr(p.attr);
    s.put_glyphs(p.text);
  }
  s.put("\n");
}

}  // namespace

std::string last_caller_heads() {
  return platform::format("\n%-5s%-15s%-14s%-6s%-7s%-4s%-4s%-4s%4s/%-4s%4s/%-4s\n\n", "Node", "Name", "City", "Login",
                          "Logout", "Mw", "Mr", "Md", "Fu", "kbu", "Fd", "kbd");
}

std::vector<LastCallerPiece> last_caller_row(const LastCallerRecord& r) {
  using platform::format;
  const std::string login = platform::format_local_time("%H:%M", static_cast<std::time_t>(r.login_time));
  const std::string logout = platform::format_local_time("%H:%M", static_cast<std::time_t>(r.logout_time));
  // The widths add up to the heading's from the login time on: 4 + 15 + 15 here and 5 + 15 + 14
  // there both put it at column 34. The precision in the name and city formats cuts long values,
  // so they cannot push the later columns to the right.
  return {
      {kNodeAttr, format(" %-3d", r.node)},
      {kNameAttr, format("%-15.15s", r.name.c_str())},
      {kCityAttr, format("%-14.14s ", r.city.c_str())},
      {kTimeAttr, format("%-6.6s", login.c_str())},
      {kTimeAttr, format("%-7.7s", logout.c_str())},
      {kMessageAttr, format("%-4d", r.msgs_left)},
      {kMessageAttr, format("%-4d", static_cast<std::int32_t>(r.msgs_read))},
      {kMessageAttr, format("%-4d", static_cast<std::int32_t>(r.msgs_grabbed))},
      {kFileAttr, format(" %03d", r.uploads)},
      {kSlashAttr, "/"},
      {kFileAttr, format("%04d", static_cast<std::int32_t>(r.kbytes_up))},
      {kFileAttr, format(" %03d", r.downloads)},
      {kSlashAttr, "/"},
      {kFileAttr, format("%04d", static_cast<std::int32_t>(r.kbytes_down))},
  };
}

// Gives nullopt only when the file cannot be opened; a file without a matching call gives an empty
// list, which the screen shows as headings alone.
std::optional<std::vector<LastCallerRecord>> read_last_callers(System& sys, int n) {
  platform::File f;
  if (!open_retry(sys, f, lc_path(sys.config), platform::Access::Read, platform::Share::DenyNone,
                  platform::Mode::Binary)) {
    return std::nullopt;
  }
  std::vector<LastCallerRecord> calls;
  // Counts matches for a single node only, so lc_per_node does not limit the list of all nodes.
  // With a limit of 5, the fifth match makes the callback return false.
  std::int32_t taken = 0;
  for_each_last_caller_newest_first(f, [&](const LastCallerRecord& r) {
    if (n == AllNodes) {
      calls.push_back(r);
      return true;
    }
    if (r.node == n) {
      calls.push_back(r);
      ++taken;
    }
    // Tested after every record, taken or not.
    return taken != sys.config.lc_per_node;
  });
  return calls;
}

void show_last_callers(System& sys, int n) {
  assert(sys.screen_lock.held_by_me());
  console::Console& c = *sys.console;
  console::Screen& s = c.screen;
  if (n == -1) {
    bool escaped = false;
    n = console::prompt_number(c, " Last callers of node number...? ", &escaped);
    // Escape leaves before the clear below, so the screen is not wiped.
    if (escaped) return;
  }
  sys.more_state = MoreState::MoreYes;
  s.clear();
  s.move(0, 0);
  draw_title_bar(sys);
  s.set_attr(0x0E);
  s.put(last_caller_heads());
  // Read whole before the first wait: a call that ends while the operator
  // reads must find the file free for its record.
  const std::optional<std::vector<LastCallerRecord>> calls = read_last_callers(sys, n);
  if (!calls) {
    s.clear();
    return;
  }
  for (const LastCallerRecord& r : *calls) {
    write_row(s, r);
    // Each row ends in a newline, so on 25 lines the prompt comes once the cursor reaches y 24. A
    // refusal ends the rows but still leads to the exit bar.
    if (s.y() == s.height() - 1 && more_prompt(sys, kMoreAtCursor) == MoreState::MoreNo) break;
  }
  assert(sys.screen_lock.held_by_me());
  s.set_attr(0x07);
  exit_bar_and_key(sys);
}

}  // namespace tarn
