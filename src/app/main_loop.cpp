#include "app/main_loop.h"

#include <cassert>
#include <cstdio>

#include "console/console.h"
#include "console/prompts.h"
#include "lastcallers/last_callers_screen.h"
#include "screens/overview.h"
#include "monitor/log_viewer.h"
#include "messaging/console_message.h"
#include "messaging/presence.h"
#include "monitor/run_state.h"
#include "screens/help.h"
#include "screens/pager.h"
#include "screens/usage_stats.h"
#include "screens/user_db_stats.h"
#include "screens/user_sheet.h"
#include "screens/settings.h"
#include "screens/system_info.h"
#include "platform/signals.h"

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

constexpr int kEsc = 27;
constexpr int kEnter = 13;
// Two-code keys are dispatched as kScanKey + their scan code.
constexpr int kScanKey = 0x100;

console::Console& con(System& sys) { return *sys.console; }

void cmd_nothing(System&, MainState&) {}

void cmd_up(System& sys, MainState& ms) {
  if (sys.bbbs.node_count < 1) return;
  ms.active_node = static_cast<std::int8_t>(ms.active_node <= 1 ? sys.bbbs.node_count : ms.active_node - 1);
}

void cmd_down(System& sys, MainState& ms) {
  if (sys.bbbs.node_count < 1) return;
  ms.active_node = static_cast<std::int8_t>(ms.active_node >= sys.bbbs.node_count ? 1 : ms.active_node + 1);
}

void cmd_digit(System& sys, MainState& ms) {
  int n = ms.last_key == '0' ? 10 : ms.last_key - '0';
  if (sys.bbbs.node_count >= n) ms.active_node = static_cast<std::int8_t>(n);
}

void cmd_refresh(System& sys, MainState& ms) {
  sys.redraw_pending = true;
  draw_status_line(sys, ms, true);
  con(sys).screen.set_attr(0x00);
  con(sys).screen.clear();
}

void cmd_start_active(System& sys, MainState& ms) { start_node(sys, ms.active_node); }
void cmd_start_prompt(System& sys, MainState&) { start_node(sys, -1); }
void cmd_bulletin(System& sys, MainState&) { show_bulletin(sys); }
void cmd_view_log(System& sys, MainState&) {
  view_log(sys, sys.config.log_file);
  assert(sys.screen_lock.held_by_me());
}
void cmd_node_log_active(System& sys, MainState& ms) { view_node_log(sys, ms.active_node); }
void cmd_node_log_prompt(System& sys, MainState&) { view_node_log(sys, -1); }
void cmd_callers_all(System& sys, MainState&) { show_last_callers(sys, AllNodes); }
void cmd_callers_active(System& sys, MainState& ms) { show_last_callers(sys, ms.active_node); }
void cmd_callers_prompt(System& sys, MainState&) { show_last_callers(sys, -1); }
void cmd_active_user(System& sys, MainState& ms) {
  show_user_sheet(sys, ms.row_names[static_cast<std::size_t>(ms.active_node)]);
}
void cmd_user_by_name(System& sys, MainState&) { prompt_user_name(sys); }
void cmd_user_by_number(System& sys, MainState&) { prompt_user_number(sys); }
void cmd_next_user(System& sys, MainState&) { browse_user(sys, +1); }
void cmd_previous_user(System& sys, MainState&) { browse_user(sys, -1); }
void cmd_clear_user(System& sys, MainState&) { show_user_sheet(sys, ""); }
void cmd_user_db_stats(System& sys, MainState&) { show_user_db_stats(sys); }
void cmd_usage_stats(System& sys, MainState&) { show_usage_stats(sys); }
void cmd_system_info(System& sys, MainState&) { show_system_info(sys); }
void cmd_settings(System& sys, MainState&) { show_settings(sys); }
void cmd_help(System& sys, MainState&) { show_help(sys); }
void cmd_message_active(System& sys, MainState& ms) { send_console_message(sys, ms.active_node); }
void cmd_message_prompt(System& sys, MainState&) { send_console_message(sys, -1); }
void cmd_incoming(System& sys, MainState&) { show_incoming_message(sys); }

using Command = void (*)(System&, MainState&);
struct KeyBinding {
  int key;
  Command run;
};

// The key dispatch. A key not listed gets the unknown-command window; a
// two-code key not listed does nothing.
constexpr KeyBinding kKeyTable[] = {
    {kEsc, cmd_nothing},
    {kScanKey + 72, cmd_up},
    {kScanKey + 80, cmd_down},
    {'1', cmd_digit},
    {'2', cmd_digit},
    {'3', cmd_digit},
    {'4', cmd_digit},
    {'5', cmd_digit},
    {'6', cmd_digit},
    {'7', cmd_digit},
    {'8', cmd_digit},
    {'9', cmd_digit},
    {'0', cmd_digit},
    {'R', cmd_refresh},
    {'r', cmd_refresh},
    {'e', cmd_start_active},
    {'E', cmd_start_prompt},
    {'b', cmd_bulletin},
    {'B', cmd_bulletin},
    {'v', cmd_view_log},
    {'V', cmd_view_log},
    {'l', cmd_node_log_active},
    {'L', cmd_node_log_prompt},
    {'a', cmd_callers_all},
    {'A', cmd_callers_all},
    {'n', cmd_callers_active},
    {'N', cmd_callers_prompt},
    {kEnter, cmd_active_user},
    {'p', cmd_user_by_name},
    {'P', cmd_user_by_name},
    {'#', cmd_user_by_number},
    {'+', cmd_next_user},
    {'-', cmd_previous_user},
    {'c', cmd_clear_user},
    {'C', cmd_clear_user},
    {'g', cmd_user_db_stats},
    {'G', cmd_user_db_stats},
    {'u', cmd_usage_stats},
    {'U', cmd_usage_stats},
    {'i', cmd_system_info},
    {'I', cmd_system_info},
    {'k', cmd_settings},
    {'K', cmd_settings},
    {'h', cmd_help},
    {'H', cmd_help},
    {'s', cmd_message_active},
    {'S', cmd_message_prompt},
    {'~', cmd_incoming},
};

// Reads a whole key without waiting: -1 when none, 0 for a two-code key
// (its scan code in ms.last_scan), else the code.
void read_key_now(System& sys, MainState& ms) {
  int k = con(sys).read_key(false);
  if (k == console::kEndOfInput) {
    // The keyboard is gone for good (the terminal closed without a hang-up
    // signal): end as on an interrupt instead of ticking on.
    platform::raise_interrupt();
  }
  if (k < 0) {
    ms.last_key = -1;
    return;
  }
  ms.last_key = k;
  if (k == 0) {
    int scan_code = con(sys).read_key(false);
    ms.last_scan = scan_code < 0 ? 0 : scan_code;
  }
}

void take_resize(System& sys, MainState& ms) {
  console::Terminal& t = *con(sys).terminal;
  if (!t.take_resize()) return;
  con(sys).screen.resize(t.width(), t.height());
  cmd_refresh(sys, ms);
}

}  // namespace

const char* help_bar_line(int index) { return kHelpBar[index]; }

void dispatch_key(System& sys, MainState& ms) {
  assert(sys.screen_lock.held_by_me());
  if (ms.last_key < 0) {
    ++ms.idle_ticks;
    return;
  }
  int key = ms.last_key == 0 ? kScanKey + ms.last_scan : ms.last_key;
  for (const KeyBinding& b : kKeyTable) {
    if (b.key == key) {
      b.run(sys, ms);
      return;
    }
  }
  if (key >= kScanKey) return;
  char msg[64];
  std::snprintf(msg, sizeof msg, "Command \"%c\" is unknown. Type H for help!", static_cast<char>(key));
  console::show_message(con(sys), msg);
}

void blanker_check(System& sys, MainState& ms) {
  assert(sys.screen_lock.held_by_me());
  if (ms.idle_ticks > 32000) ms.idle_ticks = 0;
  // In 64 bits: a huge timeout never blanks instead of overflowing.
  const std::int64_t blank_at = std::int64_t{1000 / sys.config.screen_rate} * sys.config.saver_timeout;
  if (ms.idle_ticks != blank_at) return;
  console::Screen& s = con(sys).screen;
  s.set_attr(0x00);
  s.clear();
  console::wait_key(con(sys));
  ms.last_key = 0;
  ms.last_scan = 0;
  s.move(0, 0);
  s.set_attr(0x07);
  draw_status_line(sys, ms, true);
  ms.idle_ticks = 0;
}

void tick_draw(System& sys, MainState& ms) {
  assert(!sys.screen_lock.held_by_me());
  sys.screen_lock.lock();
  console::Screen& s = con(sys).screen;
  s.move(0, 0);
  draw_title_bar(sys);
  draw_table_header(sys);
  draw_status_line(sys, ms, sys.redraw_pending);
  if (sys.redraw_pending || ms.last_key != -1) {
    sys.redraw_pending = false;
    draw_node_rows(sys, ms);
  }
  s.move(ms.table_end_x, ms.table_end_y);
  s.put("\n");
  s.set_attr(element_color(sys.config.color_scheme, Element::HelpBar));
  s.put(kHelpBar[ms.help_line]);
  if (++ms.help_ticks == (1000 / sys.config.screen_rate) * 3) {
    ms.help_ticks = 0;
    if (++ms.help_line == kHelpLines) ms.help_line = 0;
  }
  s.set_attr(0x07);
  s.put("\n\n");
  con(sys).refresh();
  sys.screen_lock.unlock();
}

void tick_key(System& sys, MainState& ms) {
  assert(!sys.screen_lock.held_by_me());
  sys.screen_lock.lock();
  read_key_now(sys, ms);
  take_resize(sys, ms);
  dispatch_key(sys, ms);
  blanker_check(sys, ms);
}

void run_main_loop(System& sys, MainState& ms) {
  assert(sys.screen_lock.held_by_me());
  ms.last_key = -1;
  for (;;) {
    sys.screen_lock.unlock();
    if (ms.last_key == kEsc) return;
    tick_draw(sys, ms);
    platform::sleep_or_wake(sys.config.screen_rate, con(sys).terminal->input_fd());
    tick_key(sys, ms);
  }
}

}  // namespace tarn
