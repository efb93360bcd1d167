#include "app/main_loop.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/prompts.h"
#include "screens/call_history.h"
#include "screens/last_callers.h"
#include "screens/overview.h"
#include "screens/log_viewer.h"
#include "messaging/console_message.h"
#include "messaging/presence.h"
#include "monitor/run_state.h"
#include "screens/help.h"
#include "screens/usage_stats.h"
#include "screens/user_db_stats.h"
#include "screens/user_sheet.h"
#include "screens/settings.h"
#include "screens/system_info.h"
#include "platform/format.h"
#include "platform/signals.h"
#include "screens/bulletin_viewer.h"
#include "furniture/title_bar.h"
#include "furniture/colors.h"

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
constexpr int kCtrlL = 12;

// The smallest terminal the main screen and its windows fit on.
constexpr int kMinWidth = 80;
constexpr int kMinHeight = 25;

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
  // What another program wrote onto the terminal goes too.
  con(sys).terminal->repaint_all();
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
void cmd_callers_all(System& sys, MainState&) { show_last_callers(sys, kAllNodes); }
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
void cmd_call_history(System& sys, MainState&) { show_call_history(sys); }
void cmd_message_active(System& sys, MainState& ms) { send_console_message(sys, ms.active_node); }
void cmd_message_prompt(System& sys, MainState&) { send_console_message(sys, -1); }
void cmd_incoming(System& sys, MainState&) { show_incoming_message(sys); }

using Command = void (*)(System&, MainState&);
struct KeyBinding {
  int key;
  Command run;
  // What tarn --help says of the key; rows next to each other with the same
  // text share one help line.
  const char* help;
};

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
// unknown-command window; a two-code key not listed does nothing.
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
    {'e', cmd_start_active, "run the start command of the active node"},
    {'E', cmd_start_prompt, "run the start command of a node, asking for its number"},
    {'b', cmd_bulletin, kBulletinHelp},
    {'B', cmd_bulletin, kBulletinHelp},
    {'v', cmd_view_log, kLogHelp},
    {'V', cmd_view_log, kLogHelp},
    {'l', cmd_node_log_active, "show the active node's BBS log, newest line first"},
    {'L', cmd_node_log_prompt, "show a node's BBS log (0: the system log), asking"},
    {'a', cmd_callers_all, kCallersHelp},
    {'A', cmd_callers_all, kCallersHelp},
    {'n', cmd_callers_active, "list the last callers of the active node"},
    {'N', cmd_callers_prompt, "list the last callers of a node, asking for it"},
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
    {'s', cmd_message_active, "send a node message to the active node's caller"},
    {'S', cmd_message_prompt, "send a node message to a node's caller, asking"},
    {'~', cmd_incoming, "show the messages callers sent to the own node"},
};

// Reads a whole key without waiting into ms.last_key (kNoKey when none).
void read_key_now(System& sys, MainState& ms) {
  ms.blank_ended = false;
  int k = con(sys).read_key(false);
  if (k == console::kEndOfInput) {
    // The keyboard is gone for good (the terminal closed without a hang-up
    // signal): end as on an interrupt instead of ticking on.
    platform::raise_interrupt();
  }
  if (k < 0) {
    ms.last_key = kNoKey;
    return;
  }
  ms.last_key = k;
  if (k == 0) {
    const int scan_code = con(sys).read_key(false);
    ms.last_key = kScanKey + (scan_code < 0 ? 0 : scan_code);
  }
}

void take_resize(System& sys, MainState& ms) {
  console::Terminal& t = *con(sys).terminal;
  if (!t.take_resize()) return;
  con(sys).screen.resize(t.width(), t.height());
  cmd_refresh(sys, ms);
}

bool too_small(const console::Console& c) { return c.width() < kMinWidth || c.height() < kMinHeight; }

// Instead of the main screen on a terminal too small for it: one centred
// line with the size needed and the size there is.
void draw_size_notice(console::Screen& s) {
  s.set_attr(0x07);
  s.clear();
  std::string text = platform::format("Tarn/2 needs %d x %d, this terminal is %d x %d", kMinWidth, kMinHeight,
                                      s.width(), s.height());
  if (text.size() > static_cast<std::size_t>(s.width())) text.resize(static_cast<std::size_t>(s.width()));
  s.move((s.width() - static_cast<int>(text.size())) / 2, s.height() / 2);
  // Clipped: a write into the last column must not scroll.
  s.put_clipped(text);
  s.move(0, 0);
}

// The blank: black until a key, which is consumed. Windows that workers
// queued meanwhile show over the black, and the black is back as soon as
// each closes.
void blank_until_key(System& sys) {
  console::Console& c = con(sys);
  for (;;) {
    c.screen.set_attr(0x00);
    c.screen.clear();
    show_operator_messages(sys, true);
    // Windows queued meanwhile wake the wait (the worker's wake-up).
    const int k = c.read_key_within(1000);
    if (k == console::kNoKey) continue;
    if (k == 0) c.read_key(true);
    return;
  }
}

// The main screen from the top: title bar, header, status line, the node
// rows when `rows` (or when a redraw is pending), the help bar, and the
// cursor two lines below it, where the windows of the key commands open.
void draw_main_screen(System& sys, MainState& ms, bool rows) {
  console::Screen& s = con(sys).screen;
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
  s.set_attr(0x07);
  s.put("\n\n");
  ms.main_screen_clears = s.clears();
}

}  // namespace

const char* help_bar_line(int index) { return kHelpBar[index]; }

std::int32_t help_ticks_per_line(const System& sys) { return (1000 / sys.config.screen_rate) * 3; }

int ms_to_next_change(const System& sys, const MainState& ms, std::int64_t now_ms, std::int64_t mark_ms) {
  const std::int64_t rate = sys.config.screen_rate;
  // The clock's next second, a little after it so that it has turned.
  constexpr std::int64_t kPastTheSecond = 2;
  std::int64_t next = now_ms - now_ms % 1000 + 1000 + kPastTheSecond;
  const std::int32_t help_period = help_ticks_per_line(sys);
  if (help_period > 0) next = std::min(next, mark_ms + (help_period - ms.help_ticks) * rate);
  if (blanks(sys)) {
    next = std::min(next, mark_ms + std::max<std::int64_t>(blank_ticks(sys) - ms.idle_ticks, 1) * rate);
  }
  return static_cast<int>(std::max<std::int64_t>(next - now_ms, 0));
}

void dispatch_key(System& sys, MainState& ms) {
  assert(sys.screen_lock.held_by_me());
  if (ms.last_key == kNoKey) {
    ms.idle_ticks += ms.ticks_passed;
    return;
  }
  // The blanker counts ticks without a key.
  ms.idle_ticks = 0;
  const int key = ms.last_key;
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

bool blanks(const System& sys) { return sys.config.saver_timeout > 0; }

std::int64_t blank_ticks(const System& sys) {
  return std::max<std::int64_t>(1, std::int64_t{sys.config.saver_timeout} * 1000 / sys.config.screen_rate);
}

void blanker_check(System& sys, MainState& ms) {
  assert(sys.screen_lock.held_by_me());
  if (ms.idle_ticks > 32000) ms.idle_ticks = 0;
  // Ticks of saver_timeout seconds, in 64 bits (a huge timeout never blanks
  // instead of overflowing), and at least one: since a key clears the count,
  // a count of 0 would blank the screen after every key (ticks longer than a
  // second made every timeout 0 when counted as whole ticks per second).
  // A timeout of 0 would blank at every tick without a key, leaving no key
  // alive: it never blanks, as a negative one.
  if (!blanks(sys)) return;
  if (ms.idle_ticks < blank_ticks(sys)) return;
  console::Screen& s = con(sys).screen;
  blank_until_key(sys);
  ms.blank_ended = true;
  s.move(0, 0);
  s.set_attr(0x07);
  draw_status_line(sys, ms, true);
  ms.idle_ticks = 0;
}

void tick_draw(System& sys, MainState& ms) {
  assert(!sys.screen_lock.held_by_me());
  sys.screen_lock.lock();
  if (too_small(con(sys))) {
    draw_size_notice(con(sys).screen);
    con(sys).refresh();
    sys.screen_lock.unlock();
    return;
  }
  // The help bar moves on before it is drawn: the tick that ends a line's
  // period shows the next line (drawn first and moved on after, it would
  // wait for the next wake-up, the clock's next second).
  ms.help_ticks += ms.ticks_passed;
  const std::int32_t help_period = help_ticks_per_line(sys);
  if (help_period > 0 && ms.help_ticks >= help_period) {
    ms.help_ticks = 0;
    if (++ms.help_line == kHelpLines) ms.help_line = 0;
  }
  draw_main_screen(sys, ms, sys.redraw_pending || ms.last_key != kNoKey || ms.blank_ended);
  con(sys).refresh();
  sys.screen_lock.unlock();
}

void draw_beneath_windows(System& sys, MainState& ms) {
  assert(sys.screen_lock.held_by_me());
  if (con(sys).screen.clears() != ms.main_screen_clears || too_small(con(sys))) return;
  draw_main_screen(sys, ms, true);
}

void tick_key(System& sys, MainState& ms) {
  assert(!sys.screen_lock.held_by_me());
  sys.screen_lock.lock();
  read_key_now(sys, ms);
  take_resize(sys, ms);
  if (too_small(con(sys))) {
    // No command fits on the screen; Esc still ends.
    if (ms.last_key != kEsc) ms.last_key = kNoKey;
    return;
  }
  dispatch_key(sys, ms);
  blanker_check(sys, ms);
  // What the workers had for the operator meanwhile.
  show_operator_messages(sys);
}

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
  if (key >= kScanKey + console::scan::F1 && key <= kScanKey + console::scan::F10) {
    return platform::format("F%d", key - kScanKey - console::scan::F1 + 1);
  }
  if (key >= 1 && key <= 26) return platform::format("Ctrl-%c", 'A' + key - 1);
  if (key > ' ' && key < 0x7F) return std::string(1, static_cast<char>(key));
  return platform::format("0x%02X", key);
}

std::vector<KeyHelp> key_help() {
  std::vector<KeyHelp> lines;
  const char* last = nullptr;
  for (const KeyBinding& b : kKeyTable) {
    if (last != nullptr && std::string_view(last) == b.help) {
      lines.back().keys.append(" ").append(key_name(b.key));
      continue;
    }
    lines.push_back({key_name(b.key), b.help});
    last = b.help;
  }
  return lines;
}

std::vector<int> dispatched_keys() {
  std::vector<int> keys;
  for (const KeyBinding& b : kKeyTable) keys.push_back(b.key);
  return keys;
}

void run_main_loop(System& sys, MainState& ms) {
  assert(sys.screen_lock.held_by_me());
  ms.last_key = kNoKey;
  // The main screen stays live beneath the windows of the key commands.
  con(sys).beneath_windows = [&sys, &ms] { draw_beneath_windows(sys, ms); };
  // The start of the current screen_rate period, on the wall clock (the
  // status line's clock turns with it).
  const auto wall_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  std::int64_t mark = wall_ms();
  for (;;) {
    sys.screen_lock.unlock();
    if (ms.last_key == kEsc) {
      sys.screen_lock.lock();
      con(sys).beneath_windows = nullptr;
      sys.screen_lock.unlock();
      return;
    }
    tick_draw(sys, ms);
    // Until a key, a resize, a redraw request or the next change on screen.
    const int sleep = ms_to_next_change(sys, ms, wall_ms(), mark);
    platform::sleep_or_wake(sleep, con(sys).terminal->input_fd(), true);
    const std::int64_t now = wall_ms();
    // A clock set back starts the periods afresh.
    if (now < mark) mark = now;
    ms.ticks_passed = static_cast<std::int32_t>(std::min<std::int64_t>((now - mark) / sys.config.screen_rate, 32001));
    mark += std::int64_t{ms.ticks_passed} * sys.config.screen_rate;
    tick_key(sys, ms);
    // What the key's command waited for (a screen read, a prompt, a window,
    // the blank) is neither idle time nor help-bar time: the periods count
    // on from its end, so that a screen read for longer than saver_timeout
    // does not blank the console as it closes.
    if (const std::int64_t after = wall_ms(); after > mark) {
      mark += (after - mark) / sys.config.screen_rate * sys.config.screen_rate;
    }
  }
}

}  // namespace tarn
