#include "screens/last_callers.h"

#include <cassert>
#include <cstdint>
#include <string>

#include "console/colors.h"
#include "console/console.h"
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

void show_last_callers(System& sys, int n) {
  assert(sys.screen_lock.held_by_me());
  console::Screen& s = sys.console->screen;
  sys.more_state = MoreState::Yes;
  s.clear();
  s.move(0, 0);
  draw_title_bar(sys);
  s.set_attr(element_color(Element::CallerHeads));
  s.put(last_caller_heads());
  // One page at a time, the file open only while a page is read: a call
  // that ends while the operator reads finds it free for its record, and
  // the first page costs the same whatever the size of the database.
  constexpr std::int64_t kRecord = static_cast<std::int64_t>(kLastCallerRecordSize);
  LastCallerRecord last;  // the last row of the page before, to find the place again
  std::int64_t last_at = -1;
  std::int32_t taken = 0;
  for (bool first_page = true;; first_page = false) {
    platform::File f;
    if (!open_retry(sys, f, lc_path(sys.config), platform::Access::Read, platform::Share::DenyNone,
                    platform::Mode::Binary)) {
      if (first_page) {
        s.clear();
        return;
      }
      break;
    }
    std::int64_t from = -1;
    if (!first_page) {
      // Not found, or it was the first record of the file: nothing older.
      const std::int64_t at = find_last_caller(f, last_at, last, lc_margin(sys.config));
      if (at < kRecord) break;
      from = at - kRecord;
    }
    bool page_full = false;
    bool enough = false;  // lc_per_node rows of the node are shown
    const std::int64_t stopped = for_each_last_caller_newest_first(
        f,
        [&](const LastCallerRecord& r) {
          if (n == kAllNodes || r.node == n) {
            write_row(s, r);
            if (n != kAllNodes) ++taken;
            page_full = s.y() == s.height() - 1;
          }
          // Tested after every record, shown or not.
          enough = n != kAllNodes && taken == sys.config.lc_per_node;
          if (page_full) last = r;
          return !page_full && !enough;
        },
        from, oldest_shown(f, sys.config));
    f.close();
    if (!page_full) break;
    last_at = stopped;
    if (more_prompt(sys, MoreMode::AtCursor) == MoreState::No || enough) break;
  }
  assert(sys.screen_lock.held_by_me());
  s.set_attr(element_color(Element::PlainText));
  exit_bar_and_key(sys);
}

}  // namespace tarn
