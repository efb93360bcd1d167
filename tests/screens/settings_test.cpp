/*
 * Renders the settings page from a prepared System and compares it with literal rows, so a changed
 * label, column or line order fails here. Tests usually start from one baseline configuration,
 * change what they are about, and draw through a shared helper that returns the rows as they stood
 * at the closing key wait. Keys have to be queued before the page is drawn, because drawing and
 * waiting happen in the same call. Row numbers are fixed in many checks, so a line added near the
 * top of the page shifts the expectations of several tests. All but the last test use 50 rows to
 * keep the page free of pauses.
 */
#include "screens/settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "screen_fixture.h"
#include "console/colors.h"

namespace tarn {
namespace {

// Gives each setting of the main part a known value, so a test can change one and leave the other
// rows alone. It leaves config.named and node_count as the fixture set them; a test that depends
// on those sets them itself.
void base_config(System& sys) {
  Config& c = sys.config;
  c.bbs_dir = "/bbs/";
  c.log_file = "/var/log/tarn.log";
  c.saver_timeout = 300;
  c.node_rate = 500;
  c.screen_rate = 250;
  c.lc_entries = 200;
  c.lc_per_node = 10;
  c.language = 2;
  c.color_scheme = 3;
  c.own_node = -1;
  c.tip_interval = -1;
  c.tips_local = 0;
  c.restart_delay = 2;
  c.restart_mode = 1;
  c.lcb_entries = 15;
  c.lcb_local = 0;
  c.lcb_file = "/bbs/lastcallers.ans";
  // With no directory the page names the bare files, tarn.cfg and tarnlcu.dat; a directory is put
  // in front as it stands, so "/etc/tarn/" has to bring its own slash.
  c.config_dir = "";
}

// Node numbers index both arrays directly, and the tests count from 1. node_count is not raised
// here, so the caller must set it high enough for the node to be listed.
void set_command(System& sys, int node, const std::string& command, int restart) {
  sys.start_commands[static_cast<std::size_t>(node)].start_command = command;
  sys.nodes[static_cast<std::size_t>(node)].restart_enabled = static_cast<std::uint8_t>(restart);
}

// The page on an 80 x 50 screen (no pauses), as it stood at the closing key.
std::vector<std::string> settings_page(ScreenFixture& f, const std::string& executable) {
  // A single key is enough only while the page has no pause; it answers the closing wait.
  f.term.push_key('x');
  show_settings(f.sys, executable);
  // A second wait would mean the page had paused, and the first recorded screen would then be a
  // partial page instead of the whole one.
  EXPECT_EQ(f.term.waits.size(), 1u);
  // The recorded copy still holds the page, while the live screen must have been cleared once the
  // key was read.
  EXPECT_TRUE(all_blank(f.screen()));
  // The check on the number of waits does not stop the test, so the empty case is handled here;
  // callers that index rows assert a minimum size first.
  return f.term.waits.empty() ? std::vector<std::string>() : rows_of(f.term.waits[0]);
}

TEST(Settings, WholePage) {
  ScreenFixture f(80, 50);
  base_config(f.sys);
  f.sys.bbbs.node_count = 2;
  set_command(f.sys, 1, "node.cmd 1", 1);
  set_command(f.sys, 2, "node.cmd 2", 0);
  // These four named settings differ from the baseline on purpose. The section then lists the
  // untouched ones too, such as alert_restarts with 3 and alert_quiet with 15.
  f.sys.config.named.alert_command = "notify-me tarn";
  f.sys.config.named.alert_free_mb = 500;
  f.sys.config.named.status_names = 0;
  f.sys.config.named.metrics_file = "/var/lib/node/tarn.prom";
  const std::vector<std::string> rows = settings_page(f, "/opt/Tarn/BIN/tarn");
  const std::vector<std::string> expect = {
      " The Tarn/2 v0.24b  |  a BBBS/2 monitoring util  |",
      "",
      "--------------------------- The Tarn/2 Info Screen --------------------------",
      "BBS directory                     /bbs/",
      "Tarn/2 log file                   /var/log/tarn.log",
      "Screen saver/blanker timeout      300 s",
      "Node status update rate           500 ms",
      "Node status changes               not started",
      "Screen/keyboard update rate       250 ms",
      "Node restart delay                2 min",
      "Node restart conditions           Down/crashed",
      "Last-callers entries              200",
      "Entries shown per node            10",
      "Language                          2",
      "Color scheme                      3",
      "Node to which Tarn logs in        Disabled",
      "Sending tips every                Disabled",
      "Sending tips to local users       Disabled",
      "",
      "Entries in last-callers-bulletin  15",
      "Logging of local calls to l-c-b   Disabled",
      "Last-caller-bulletin              /bbs/lastcallers.ans",
      "",
      "[startup command strings for different nodes]",
      "  1 + \"node.cmd 1\"",
      "  2 - \"node.cmd 2\"",
      "",
      // As the system names it: capitals kept.
      "Executable file                   /opt/Tarn/BIN/tarn",
      "Path to tarn.cfg                  tarn.cfg",
      "Path to tarnlcu.dat               tarnlcu.dat",
      "",
      "[settings by name, after line 17 of tarn.cfg]",
      "alert_command                     \"notify-me tarn\"",
      "alert_restarts                    3",
      "alert_free_mb                     500",
      "alert_quiet                       15",
      "syslog                            0 (off)",
      "status_json                       (none: not written)",
      "status_html                       (none: not written)",
      "status_names                      0 (nicks only)",
      "metrics_file                      \"/var/lib/node/tarn.prom\"",
      kExit,
  };
  ASSERT_GE(rows.size(), expect.size());
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(expect.size())),
            expect);
  // The recorded screen has 50 rows and the page uses 42, so the rest must be blank, with nothing
  // drawn after the exit line.
  for (std::size_t y = expect.size(); y < rows.size(); ++y) EXPECT_EQ(rows[y], "") << y;
  const console::Screen& page = f.term.waits[0];
  // Scheme 3 comes from base_config; the two must be changed together.
  EXPECT_EQ(page.at(0, 0).attr, element_color(3, Element::TitleBar));
  // Only the title bar follows the colour scheme: from the heading in row 2 down to the exit line
  // the text stays in 0x07.
  for (int y = 2; y < static_cast<int>(expect.size()); ++y) ASSERT_EQ(page.at(0, y).attr, 0x07) << y;
}

TEST(Settings, EachValueCase) {
  struct Case {
    std::function<void(Config&)> set;
    std::string row;
  };
  // Several cases probe values next to the recognised ones: a log file counts as disabled by its
  // leading "-" even with a path behind it, restart mode 3 reads like 0, and 2 does not enable a
  // switch that 1 enables. Zero is a real value for own_node and lcb_entries, where -1 means
  // disabled, while saver_timeout prints -1 unchanged.
  const Case cases[] = {
      {[](Config& c) { c.log_file = "-"; }, "Tarn/2 log file                   Disabled"},
      {[](Config& c) { c.log_file = "-/var/log/tarn.log"; }, "Tarn/2 log file                   Disabled"},
      {[](Config& c) { c.log_file = "tarn.log"; }, "Tarn/2 log file                   tarn.log"},
      {[](Config& c) { c.restart_mode = 2; }, "Node restart conditions           Not running"},
      {[](Config& c) { c.restart_mode = 1; }, "Node restart conditions           Down/crashed"},
      {[](Config& c) { c.restart_mode = 0; }, "Node restart conditions           Disabled"},
      {[](Config& c) { c.restart_mode = 3; }, "Node restart conditions           Disabled"},
      {[](Config& c) { c.own_node = -1; }, "Node to which Tarn logs in        Disabled"},
      {[](Config& c) { c.own_node = 5; }, "Node to which Tarn logs in        5"},
      {[](Config& c) { c.own_node = 0; }, "Node to which Tarn logs in        0"},
      {[](Config& c) { c.tip_interval = -1; }, "Sending tips every                Disabled"},
      {[](Config& c) { c.tip_interval = 90; }, "Sending tips every                90 seconds"},
      {[](Config& c) { c.tip_interval = -10; }, "Sending tips every                Disabled"},
      {[](Config& c) { c.tips_local = 1; }, "Sending tips to local users       Enabled"},
      {[](Config& c) { c.tips_local = 2; }, "Sending tips to local users       Disabled"},
      {[](Config& c) { c.lcb_entries = -1; }, "Entries in last-callers-bulletin  Disabled"},
      {[](Config& c) { c.lcb_entries = 0; }, "Entries in last-callers-bulletin  0"},
      {[](Config& c) { c.lcb_local = 1; }, "Logging of local calls to l-c-b   Enabled"},
      {[](Config& c) { c.lcb_local = 2; }, "Logging of local calls to l-c-b   Disabled"},
      {[](Config& c) { c.saver_timeout = -1; }, "Screen saver/blanker timeout      -1 s"},
      {[](Config& c) { c.config_dir = ""; }, "Path to tarn.cfg                  tarn.cfg"},
      {[](Config& c) { c.config_dir = "/etc/tarn/"; }, "Path to tarn.cfg                  /etc/tarn/tarn.cfg"},
      {[](Config& c) { c.config_dir = "/etc/tarn/"; }, "Path to tarnlcu.dat               /etc/tarn/tarnlcu.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    ScreenFixture f(80, 50);
    base_config(f.sys);
    c.set(f.sys.config);
    const std::vector<std::string> rows = settings_page(f, "");
    // Values start in column 34, so the first 34 characters are the padded label and identify the
    // row wherever it stands on the page.
    const std::string label = c.row.substr(0, 34);
    std::vector<std::string> found;
    for (const std::string& r : rows)
      if (r.compare(0, label.size(), label) == 0) found.push_back(r);
    // Comparing with a one-element list fails for a missing row and a repeated one as well as for
    // a wrong value.
    EXPECT_EQ(found, std::vector<std::string>{c.row});
  }
}

// A flag of 1 gives "+", 0 gives "-", and both quote the command. Any line with flag 2, an empty
// command, or a command starting with a blank or a byte such as 0x80 reads "- Disabled". Node 7
// shows that a lone "-" is an ordinary command.
TEST(Settings, StartCommandLines) {
  ScreenFixture f(80, 50);
  base_config(f.sys);
  f.sys.bbbs.node_count = 7;
  set_command(f.sys, 1, "start1.cmd", 1);
  set_command(f.sys, 2, "start2.cmd", 0);
  set_command(f.sys, 3, "start3.cmd", 2);
  set_command(f.sys, 4, "", 1);
  set_command(f.sys, 5, " leading blank", 1);
  set_command(f.sys, 6, "\x80high", 1);
  set_command(f.sys, 7, "-", 0);
  const std::vector<std::string> rows = settings_page(f, "");
  ASSERT_GE(rows.size(), 33u);
  const std::vector<std::string> expect = {
      "[startup command strings for different nodes]",
      "  1 + \"start1.cmd\"",
      "  2 - \"start2.cmd\"",
      "  3 - Disabled",
      "  4 - Disabled",
      "  5 - Disabled",
      "  6 - Disabled",
      "  7 - \"-\"",
      "",
      // No executable path: its line is left out.
      "Path to tarn.cfg                  tarn.cfg",
  };
  // Rows 23 to 32: the heading, seven nodes, the blank line and the first path line, ten in all.
  EXPECT_EQ(std::vector<std::string>(rows.begin() + 23, rows.begin() + 33), expect);
}

TEST(Settings, NoNodesLeavesTheListEmpty) {
  ScreenFixture f(80, 50);
  base_config(f.sys);
  f.sys.bbbs.node_count = 0;
  const std::vector<std::string> rows = settings_page(f, "/usr/bin/tarn");
  ASSERT_GE(rows.size(), 26u);
  EXPECT_EQ(rows[23], "[startup command strings for different nodes]");
  // The blank line that closes the list follows the heading at once, with no placeholder for
  // missing nodes.
  EXPECT_EQ(rows[24], "");
  EXPECT_EQ(rows[25], "Executable file                   /usr/bin/tarn");
}

// The way the monitor learns of changes, as it is in force.
TEST(Settings, SaysHowNodeChangesAreLearnt) {
  struct Case {
    WatchMode mode;
    std::string reason;
    std::string row;
  };
  // The reason is added after a colon only when there is one, and the 500 ms is the node_rate from
  // base_config.
  const Case cases[] = {
      {WatchMode::Events, "", "Node status changes               events (inotify, pidfd), full scan every 5 s"},
      {WatchMode::Polling, "watch limit of 0 reached",
       "Node status changes               polling every 500 ms: watch limit of 0 reached"},
      {WatchMode::Polling, "", "Node status changes               polling every 500 ms"},
  };
  for (const Case& c : cases) {
    ScreenFixture f(80, 50);
    base_config(f.sys);
    f.sys.watch_mode = c.mode;
    f.sys.polling_reason = c.reason;
    const std::vector<std::string> rows = settings_page(f, "");
    ASSERT_GE(rows.size(), 8u);
    EXPECT_EQ(rows[7], c.row) << c.reason;
  }
}

// Below it, each watched directory and whether it is polled, and why; the
// row after them is the next setting.
TEST(Settings, SaysHowEachDirectoryIsWatched) {
  ScreenFixture f(80, 50);
  base_config(f.sys);
  f.sys.watch_mode = WatchMode::Events;
  // The reason takes a row of its own, indented further, and only for the polled directory; two
  // directories therefore use three rows and push the screen update rate from row 8 to row 11.
  f.sys.watched_directories = {
      {"/srv/bbs/node/", false, ""},
      {"/mnt/share/data/", true, "NFS file system: changes made elsewhere are not reported"},
  };
  const std::vector<std::string> rows = settings_page(f, "");
  ASSERT_GE(rows.size(), 11u);
  EXPECT_EQ(rows[8], "  /srv/bbs/node/: events");
  EXPECT_EQ(rows[9], "  /mnt/share/data/: polled every 500 ms");
  EXPECT_EQ(rows[10], "    NFS file system: changes made elsewhere are not reported");
  EXPECT_EQ(rows[11].substr(0, 27), "Screen/keyboard update rate");
}

// A path or command from a file shows its bytes; none moves the cursor.
TEST(Settings, FileTextsAreDrawnAsGlyphs) {
  ScreenFixture f(80, 50);
  base_config(f.sys);
  f.sys.config.bbs_dir = "/bbs\r/x\n";
  f.sys.bbbs.node_count = 1;
  set_command(f.sys, 1, "run\rme", 1);
  const std::vector<std::string> rows = settings_page(f, "");
  ASSERT_GE(rows.size(), 25u);
  EXPECT_EQ(rows[3], "BBS directory                     /bbs\r/x\n");
  // The log file still being in row 4 shows that the line feed in the row above did not push the
  // page down.
  EXPECT_EQ(rows[4].substr(0, 15), "Tarn/2 log file");
  EXPECT_EQ(rows[24], "  1 + \"run\rme\"");
}

// On 25 rows the page pauses once the cursor reaches the last row, also
// after the heading of the start commands and after the blank line below them.
TEST(Settings, PausesOnTheLastRow) {
  // The default 25 rows are needed here: the heading lands in row 23, which leaves the cursor on
  // row 24, the last one, where the prompt appears.
  ScreenFixture f;
  base_config(f.sys);
  f.sys.bbbs.node_count = 3;
  for (int n = 1; n <= 3; ++n) set_command(f.sys, n, "node.cmd", 1);
  // The blank answers "--more--" and the x closes the page, which gives the two recorded waits.
  f.term.push_keys(" x");
  show_settings(f.sys, "/usr/bin/tarn");
  ASSERT_EQ(f.term.waits.size(), 2u);
  auto first = rows_of(f.term.waits[0]);
  EXPECT_EQ(first[23], "[startup command strings for different nodes]");
  EXPECT_EQ(first[24], "--more--");
  auto second = rows_of(f.term.waits[1]);
  EXPECT_EQ(second[0], "  1 + \"node.cmd\"");
  EXPECT_EQ(second[1], "  2 + \"node.cmd\"");
  EXPECT_EQ(second[2], "  3 + \"node.cmd\"");
  EXPECT_EQ(second[3], "");
  EXPECT_EQ(second[4], "Executable file                   /usr/bin/tarn");
  // Three nodes, a blank line and three path lines fill rows 0 to 6. No named setting was changed,
  // so the exit line follows directly, without the section that WholePage expects.
  EXPECT_EQ(second[7], kExit);
}

}  // namespace
}  // namespace tarn
