#include "screens/last_callers.h"

#include <cassert>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/prompts.h"
#include "furniture/caller_row.h"
#include "furniture/pager.h"
#include "furniture/title_bar.h"
#include "platform/file.h"

namespace tarn {
namespace {

void write_row(console::Screen& s, const LastCallerRecord& r) {
  for (const LastCallerPiece& p : last_caller_row(r)) {
    s.set_attr(p.attr);
    s.put_glyphs(p.text);
  }
  s.put("\n");
}

}  // namespace

std::optional<std::vector<LastCallerRecord>> read_last_callers(System& sys, int n) {
  platform::File f;
  if (!open_retry(sys, f, lc_path(sys.config), platform::Access::Read, platform::Share::DenyNone,
                  platform::Mode::Binary)) {
    return std::nullopt;
  }
  std::vector<LastCallerRecord> calls;
  std::int32_t taken = 0;
  for_each_last_caller_newest_first(f, [&](const LastCallerRecord& r) {
    if (n == kAllNodes) {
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
    if (s.y() == s.height() - 1 && more_prompt(sys, kMoreAtCursor) == MoreState::MoreNo) break;
  }
  assert(sys.screen_lock.held_by_me());
  s.set_attr(0x07);
  exit_bar_and_key(sys);
}

}  // namespace tarn
