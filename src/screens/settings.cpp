#include "screens/settings.h"

#include <cassert>
#include <cstdint>

#include "console/console.h"
#include "platform/format.h"
#include "platform/path.h"
#include "furniture/pager.h"

namespace tarn {
namespace {

// A label and a text taken from a file (a path, a command): the text is
// drawn as glyphs.
void put_value(console::Screen& s, const char* label, const std::string& value) {
  s.put(label);
  s.put_glyphs(value);
  s.put("\n");
}

const char* enabled(std::int32_t v) { return v == 1 ? "Enabled\n" : "Disabled\n"; }

void put_start_command(System& sys, int n) {
  console::Screen& s = sys.console->screen;
  const std::string& cmd = sys.start_commands[static_cast<std::size_t>(n)].start_command;
  const std::uint8_t restart = sys.nodes[static_cast<std::size_t>(n)].restart_enabled;
  // A first byte of 32 or less, read as a signed 8-bit value, is no command:
  // a blank, a control character, nothing, or any byte from 0x80 up.
  const auto first = static_cast<std::int8_t>(cmd.empty() ? '\0' : cmd[0]);
  if (first <= 32 || restart > 1) {
    s.printf("%3d - Disabled\n", n);
    return;
  }
  s.printf("%3d %c \"", n, restart == 1 ? '+' : '-');
  s.put_glyphs(cmd);
  s.put("\"\n");
}

void put_named_settings(System& sys);

// The lines of the screen below its title bar; at a stop asked for at a
// page break, no more of them.
void put_settings(System& sys, const std::string& executable) {
  console::Screen& s = sys.console->screen;
  const Config& cfg = sys.config;
  s.put("\n--------------------------- The Tarn/2 Info Screen --------------------------\n");

  put_value(s, "BBS directory                     ", cfg.bbs_dir);
  if (page_break(sys)) return;
  if (!cfg.log_file.empty() && cfg.log_file[0] == '-') {
    s.put("Tarn/2 log file                   Disabled\n");
  } else {
    put_value(s, "Tarn/2 log file                   ", cfg.log_file);
  }
  if (page_break(sys)) return;
  s.printf("Screen saver/blanker timeout      %d s\n", cfg.saver_timeout);
  if (page_break(sys)) return;
  s.printf("Node status update rate           %d ms\n", cfg.node_rate);
  if (page_break(sys)) return;
  put_value(s, "Node status changes               ", watch_mode_text(sys));
  if (page_break(sys)) return;
  // Each directory on a row of its own from the left, the reason for a
  // poll below it: a long path does not push the words off the row.
  for (const WatchedDirectory& d : sys.watched_directories) {
    put_value(s, "  ", d.dir + (d.polled ? ": polled every " + std::to_string(cfg.node_rate) + " ms" : ": events"));
    if (page_break(sys)) return;
    if (!d.polled) continue;
    put_value(s, "    ", d.why);
    if (page_break(sys)) return;
  }
  s.printf("Screen/keyboard update rate       %d ms\n", cfg.screen_rate);
  if (page_break(sys)) return;
  s.printf("Node restart delay                %d min\n", cfg.restart_delay);
  if (page_break(sys)) return;
  s.put("Node restart conditions           ");
  s.put(cfg.restart_mode == 2 ? "Not running\n" : cfg.restart_mode == 1 ? "Down/crashed\n" : "Disabled\n");
  if (page_break(sys)) return;
  s.printf("Last-callers entries              %d\n", cfg.lc_entries);
  if (page_break(sys)) return;
  s.printf("Entries shown per node            %d\n", cfg.lc_per_node);
  if (page_break(sys)) return;
  s.printf("Language                          %d\n", cfg.language);
  if (page_break(sys)) return;
  s.printf("Color scheme                      %d\n", cfg.color_scheme);
  if (page_break(sys)) return;
  s.put("Node to which Tarn logs in        ");
  if (cfg.own_node == -1) {
    s.put("Disabled\n");
  } else {
    s.printf("%d\n", cfg.own_node);
  }
  if (page_break(sys)) return;
  s.put("Sending tips every                ");
  if (!tips_enabled(cfg)) {
    s.put("Disabled\n");
  } else {
    s.printf("%d seconds\n", cfg.tip_interval);
  }
  if (page_break(sys)) return;
  // The label and its value are two steps: a page can break between them.
  s.put("Sending tips to local users       ");
  if (page_break(sys)) return;
  s.put(enabled(cfg.tips_local));
  if (page_break(sys)) return;
  s.put("\n");
  if (page_break(sys)) return;
  s.put("Entries in last-callers-bulletin  ");
  if (cfg.lcb_entries == -1) {
    s.put("Disabled\n");
  } else {
    s.printf("%d\n", cfg.lcb_entries);
  }
  if (page_break(sys)) return;
  s.put("Logging of local calls to l-c-b   ");
  s.put(enabled(cfg.lcb_local));
  if (page_break(sys)) return;
  put_value(s, "Last-caller-bulletin              ", cfg.lcb_file);
  if (page_break(sys)) return;
  s.put("\n");
  if (page_break(sys)) return;

  s.put("[startup command strings for different nodes]\n");
  if (page_break(sys)) return;
  for (int n = 1; n <= watched_nodes(sys.bbbs); ++n) {
    put_start_command(sys, n);
    if (page_break(sys)) return;
  }
  s.put("\n");
  // Like every other line: a blank line that ends on the last row pauses
  // there, so the next line does not scroll the page away.
  if (page_break(sys)) return;

  // The path as the system gives it: lower-casing it would name another file
  // on a case-sensitive file system.
  if (!executable.empty()) {
    put_value(s, "Executable file                   ", executable);
    if (page_break(sys)) return;
  }
  put_value(s, "Path to tarn.cfg                  ", cfg.config_dir + "tarn.cfg");
  if (page_break(sys)) return;
  put_value(s, "Path to tarnlcu.dat               ", cfg.config_dir + "tarnlcu.dat");
  // The settings after the seventeenth line, by their names; a tarn.cfg
  // that names none shows the screen as it always was.
  if (any_named(cfg.named)) put_named_settings(sys);
  // The last pause: the end follows whatever the answer.
  static_cast<void>(page_break(sys));
}

void put_named_settings(System& sys) {
  console::Screen& s = sys.console->screen;
  const Config& cfg = sys.config;
  if (page_break(sys)) return;
  s.put("\n");
  if (page_break(sys)) return;
  s.put("[settings by name, after line 17 of tarn.cfg]\n");
  for (int i = 0; i < kNamedSettingCount; ++i) {
    if (page_break(sys)) return;
    s.printf("%-34s", kNamedSettingNames[static_cast<std::size_t>(i)]);
    s.put_glyphs(named_setting_text(cfg.named, i));
    s.put("\n");
  }
}

}  // namespace

void show_settings(System& sys) { show_settings(sys, platform::executable_path()); }

void show_settings(System& sys, const std::string& executable) {
  assert(sys.screen_lock.held_by_me());
  begin_info_screen(sys);
  put_settings(sys, executable);
  end_info_screen(sys);
}

}  // namespace tarn
