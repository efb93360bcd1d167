#include "screens/overview.h"

#include <cassert>
#include <cstdio>
#include <string>

#include "console/colors.h"
#include "console/console.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/time.h"
#include "formats/stats_record.h"
#include "furniture/title_bar.h"

namespace tarn {
namespace {

constexpr const char* kHelpBar[kHelpLines] = {
    "\n-<Esc> exit <h> help <Up,Down> change active node <0-9> quick node change -----",
    "\n-<Esc> exit <h> help <Enter> view user info <p> view any user (prompt) --------",
    "\n-<Esc> exit <h> help <+> next user <-> previous user <#> user number (prompt) -",
    "\n-<Esc> exit <h> help <L> view log (prompt) <l> view log (for active node ) ----",
    "\n-<Esc> exit <h> help <a> last callers (all nodes) <c> clear user data sheet ---",
    "\n-<Esc> exit <h> help <n> last callers (current node) <N> last callers (prompt)-",
    "\n-<Esc> exit <h> help <r> refresh the screen <b> view BBBS bulletins (prompt) --",
    "\n-<Esc> exit <h> help <S> send a node msg (prompt) <s> send a node msg (active)-",
    "\n-<Esc> exit <h> help <i> system info screen (harddisks, version info, etc) ----",
    "\n-<Esc> exit <h> help <u> bbbs usage screen (stats for the last seven days) ----",
    "\n-<Esc> exit <h> help <k> Tarn settings info screen (active tarn.cfg settings) -",
    "\n-<Esc> exit <h> help <g> bbbs user database stats screen (misc info) ----------",
    "\n-<Esc> exit <h> help <e> execute command string for active node <E> prompt ----",
    "\n-<Esc> exit <h> help <v> view Tarn/2 log file ---------------------------------",
};

static_assert(kStatsBytes == kStatsRecordSize);

constexpr const char* kActivityNames[12] = {
    " Nobody            ", " Active            ", " Not available     ",
    " Writing           ", " Grabbing          ", " Downloading       ",
    " Uploading         ", " Chatting          ", " In external door  ",
    " In group chat     ", " In telnet session", " Shelled to OS    ",
};

const char* run_mark(RunState s) {
  switch (s) {
    case RunState::Running: return " R ";
    case RunState::Down: return " D ";
    default: return "   ";
  }
}

// Counts are shown as signed 32-bit numbers; sums wrap as the file's own
// 32-bit arithmetic would.
std::int32_t shown(std::uint32_t v) { return static_cast<std::int32_t>(v); }

}  // namespace

const char* activity_name(int code) { return code >= 0 && code <= 11 ? kActivityNames[code] : nullptr; }

void draw_table_header(System& sys) {
  assert(sys.screen_lock.held_by_me());
  console::Screen& s = sys.console->screen;
  s.set_attr(element_color(sys.config.color_scheme, Element::TableHeader));
  s.printf("\n%-4s %-31s %-11s %5s %-15s %-8s\n", "Node", "Name", "Nick", "Speed", " Status", " Running");
}

void draw_node_rows(System& sys, MainState& ms) {
  assert(sys.screen_lock.held_by_me());
  console::Screen& s = sys.console->screen;
  const int scheme = sys.config.color_scheme;
  const int count = sys.bbbs.node_count;
  // Every node gets its presence flag, also those whose rows do not fit.
  for (int n = 1; n <= count; ++n) {
    NodeState& node = sys.nodes[static_cast<std::size_t>(n)];
    node.user_present = node.activity != 0 ? 1 : 0;
  }
  for (int n = 1; n <= count; ++n) {
    const NodeState& node = sys.nodes[static_cast<std::size_t>(n)];
    const bool active = n == ms.active_node;
    auto color = [&](Element e) { s.set_attr(element_color(scheme, e, active)); };

    color(Element::NodeNumber);
    s.printf("\n %-3d", n);
    color(Element::NameNick);
    // Texts from the BBS's record: every byte is a glyph, a line feed too.
    s.put_glyphs(platform::format(" %-31s", node.user_name.c_str()));
    s.put_glyphs(platform::format(" %-11s", node.nick.c_str()));
    ms.row_names[static_cast<std::size_t>(n)] = node.user_name;
    color(Element::Local);
    if (node.speed == 0) {
      s.printf("%6s", " Local ");
    } else {
      color(Element::Speed);
      s.printf(" %5u", node.speed);
      s.put(node.speed_mark == 1 ? "M" : " ");
    }
    color(Element::Activity);
    if (const char* name = activity_name(node.activity)) s.put(name);
    s.put(run_mark(node.run_state));
    s.set_attr(element_color(Element::PlainText));

    // At or past the row: a row wider than the screen (a long speed) wraps
    // and may step over it.
    if (s.y() >= s.height() - 8 && n < count) {
      s.set_attr(element_color(scheme, Element::OverflowPlus));
      s.put("\n  +  ");
      s.set_attr(element_color(scheme, Element::OverflowText));
      s.put("<...rest of the nodes aren't shown in this video mode!>");
      s.set_attr(element_color(Element::PlainText));
      break;
    }
  }
  ms.table_end_x = s.x();
  ms.table_end_y = s.y();
}

void draw_status_line(System& sys, MainState& ms, bool reread) {
  assert(sys.screen_lock.held_by_me());
  console::Screen& s = sys.console->screen;
  s.set_attr(element_color(sys.config.color_scheme, Element::StatusLine));
  std::string clock = platform::format_local_time("%d.%m. %H:%M:%S", sys.now());
  if (reread) {
    platform::File f;
    if (f.open(sys.bbbs.stat_path, platform::Access::Read, platform::Share::DenyNone,
               platform::Mode::Binary)) {
      // What the file holds replaces the start of the kept copy.
      f.read(ms.stats.data(), ms.stats.size());
    }
  }
  const int x = s.x();
  const int y = s.y();
  s.move(0, s.height() - 1);
  s.clear_to_eol();
  const StatsRecord stats = parse_stats_record(ms.stats.data(), ms.stats.size());
  const StatsDay& today = stats.days[stats_layout::kToday];
  const StatsDay& yesterday = stats.days[stats_layout::kYesterday];
  // Large counts make the line longer than the row: it is cut at the edge
  // instead of wrapping, which on the bottom row would scroll the screen.
  std::string line = platform::format(
      "today/yesterday calls:%3d/%-3d - msg:%3d/%-3d - netmsg:%4d/%-4d  ",
      shown(today.users.calls + today.sysop.calls), shown(yesterday.users.calls + yesterday.sysop.calls),
      shown(today.users.msgs + today.sysop.msgs), shown(yesterday.users.msgs + yesterday.sysop.msgs),
      shown(today.net.msgs), shown(yesterday.net.msgs));
  s.put_clipped(line + clock);
  s.set_attr(element_color(Element::PlainText));
  s.move(x, y);
}

const char* help_bar_line(int index) { return kHelpBar[index]; }

void draw_main_screen(System& sys, MainState& ms, bool rows) {
  assert(sys.screen_lock.held_by_me());
  console::Screen& s = sys.console->screen;
  s.move(0, 0);
  draw_title_bar(sys);
  draw_table_header(sys);
  // While changes are heard, the statistics file is read again when it
  // changed (or at a full scan); a polling monitor hears nothing, so a
  // redraw reads it. The first drawing reads it in either mode: the monitor
  // may already hear changes before its first full scan has asked for a read.
  const bool heard = sys.watch_mode.load() == WatchMode::Events;
  draw_status_line(sys, ms, !ms.drawn_once || sys.stats_changed || (sys.redraw_pending && !heard));
  sys.stats_changed = false;
  ms.drawn_once = true;
  if (rows || sys.redraw_pending) {
    sys.redraw_pending = false;
    draw_node_rows(sys, ms);
  }
  s.move(ms.table_end_x, ms.table_end_y);
  s.put("\n");
  s.set_attr(element_color(sys.config.color_scheme, Element::HelpBar));
  s.put(kHelpBar[ms.help_line]);
  s.set_attr(element_color(Element::PlainText));
  s.put("\n\n");
  ms.main_screen_clears = s.clears();
}

void refresh_main_screen(System& sys, MainState& ms) {
  sys.redraw_pending = true;
  draw_status_line(sys, ms, true);
  sys.console->screen.set_attr(element_color(Element::Blank));
  sys.console->screen.clear();
  // What another program wrote onto the terminal goes too.
  sys.console->terminal->repaint_all();
}

}  // namespace tarn
