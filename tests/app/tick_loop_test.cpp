#include "app/tick_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/blanker.h"
#include "app/key_table.h"
#include "core_fixture.h"
#include "user_file.h"
#include "recording_terminal.h"
#include "screens/overview.h"

namespace tarn {
namespace {

// Runs one tick without its sleep, as the loop does: the lock is given up
// before the drawing and held again after the key's command.
void tick(CoreFixture& f) {
  f.sys.screen_lock.unlock();
  tick_draw(f.sys, f.ms);
  tick_key(f.sys, f.ms);
}

TEST(HelpBar, AllLinesAreEightyCharacters) {
  for (int i = 0; i < kHelpLines; ++i) {
    std::string line = help_bar_line(i);
    EXPECT_EQ(line.size(), 80u) << i;
    EXPECT_EQ(line[0], '\n');
  }
}

TEST(HelpBar, AdvancesEveryThreeSeconds) {
  struct Case {
    int screen_rate;
    int ticks;
    int expected_line;
  };
  const Case cases[] = {
      {100, 29, 0}, {100, 30, 1}, {250, 12, 1}, {400, 6, 1}, {250, 24, 2}, {250, 12 * 14, 0}, {1500, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen_rate << " ms x " << c.ticks);
    CoreFixture f;
    f.sys.config.screen_rate = c.screen_rate;
    f.sys.screen_lock.unlock();
    for (int i = 0; i < c.ticks; ++i) tick_draw(f.sys, f.ms);
    EXPECT_EQ(f.ms.help_line, c.expected_line);
  }
}

// One sleep of the loop may span several periods of screen_rate: the help
// bar and the blanker count them all, so they change at the same moments as
// with one tick per period.
TEST(HelpBar, CountsThePeriodsASleepSpanned) {
  struct Case {
    int screen_rate;
    std::vector<int> sleeps;  // periods each sleep spanned
    int expected_line;
  };
  const Case cases[] = {
      {100, {29}, 0}, {100, {30}, 1}, {100, {10, 0, 19}, 0}, {100, {10, 0, 20}, 1}, {250, {5, 7}, 1},
      {1500, {100}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen_rate << " ms, " << c.sleeps.size() << " sleeps");
    CoreFixture f;
    f.sys.config.screen_rate = c.screen_rate;
    f.sys.screen_lock.unlock();
    for (int periods : c.sleeps) {
      f.ms.ticks_passed = periods;
      tick_draw(f.sys, f.ms);
    }
    EXPECT_EQ(f.ms.help_line, c.expected_line);
  }
}

// The tick whose periods end a line's time shows the next line at once:
// the loop sleeps until that moment and may not wake again for a second.
TEST(HelpBar, TheTickThatEndsAPeriodShowsTheNextLine) {
  struct Case {
    int screen_rate;
    int periods;
    int shown;
  };
  const Case cases[] = {{100, 29, 0}, {100, 30, 1}, {250, 12, 1}, {400, 5, 0}, {400, 6, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen_rate << " ms x " << c.periods);
    CoreFixture f;
    f.sys.config.screen_rate = c.screen_rate;
    f.sys.screen_lock.unlock();
    tick_draw(f.sys, f.ms);  // the first screen, line 0
    f.ms.ticks_passed = c.periods - 1;
    tick_draw(f.sys, f.ms);
    const console::Screen& shown = f.term.last_presented;
    for (int line = 0; line < 2; ++line) {
      const std::string text = std::string(help_bar_line(line)).substr(1, 60);
      bool on_screen = false;
      for (int y = 0; y < shown.height(); ++y) on_screen = on_screen || shown.row_text(y).rfind(text, 0) == 0;
      EXPECT_EQ(on_screen, line == c.shown) << "line " << line;
    }
  }
}

TEST(Blanker, CountsThePeriodsASleepSpanned) {
  CoreFixture f;
  f.sys.config.screen_rate = 100;
  f.sys.config.saver_timeout = 60;  // 600 periods
  f.ms.last_key = kNoKey;
  for (int periods : {300, 299}) {
    f.ms.ticks_passed = periods;
    dispatch_key(f.sys, f.ms);
    blanker_check(f.sys, f.ms);
    EXPECT_FALSE(f.ms.blank_ended) << "blanked early";
  }
  f.ms.ticks_passed = 1;
  f.term.push_key('x');  // ends the blank
  dispatch_key(f.sys, f.ms);
  blanker_check(f.sys, f.ms);
  EXPECT_TRUE(f.ms.blank_ended);
}

// The loop sleeps until the next change on screen: the earliest of the
// clock's next second, the help bar's next line and the blanker's moment.
TEST(MainLoop, SleepsUntilTheNextChangeOnScreen) {
  struct Case {
    const char* what;
    int screen_rate;
    int saver_timeout;
    int help_ticks;
    int idle_ticks;
    std::int64_t now;   // wall-clock ms
    std::int64_t mark;  // start of the current period
    int expected;
  };
  const Case cases[] = {
      {"the clock's next second", 100, -1, 0, 0, 10'000'250, 10'000'200, 752},
      {"the help bar's next line", 100, -1, 29, 0, 10'000'050, 10'000'000, 50},
      {"the help bar at a slow rate", 1500, -1, 0, 0, 10'000'000, 10'000'000, 1002},
      {"the blanker's moment", 100, 60, 0, 595, 10'000'020, 10'000'000, 480},
      {"no blanker", 100, -1, 0, 595, 10'000'020, 10'000'000, 982},
      {"no blanker at 0", 100, 0, 0, 0, 10'000'020, 10'000'000, 982},
      {"a moment passed already", 100, -1, 29, 0, 10'000'150, 10'000'000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CoreFixture f;
    f.sys.config.screen_rate = c.screen_rate;
    f.sys.config.saver_timeout = c.saver_timeout;
    f.ms.help_ticks = c.help_ticks;
    f.ms.idle_ticks = c.idle_ticks;
    EXPECT_EQ(ms_to_next_change(f.sys, f.ms, c.now, c.mark), c.expected);
  }
}

// The loop counts the periods of screen_rate on the System's millisecond
// clock: what each sleep spanned counts, a clock set back starts the periods
// afresh, and what a key's command waited for does not count. Seen on the
// help bar, whose line changes every 30 periods of 100 ms (the first tick
// counts one). The clock moves while each tick's screen is shown, and at
// the command's key wait.
TEST(MainLoop, CountsThePeriodsOnTheClock) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> steps;  // ms passed in each tick's sleep
    int key_tick;                     // the tick that reads y (unknown: a message window), -1 none
    std::int64_t command_ms;          // how long the window waits for its key
    int expected_line;
  };
  constexpr std::int64_t kHour = 3600 * 1000;
  const Case cases[] = {
      {"2.8 s of sleeps", {0, 1000, 1000, 800}, -1, 0, 0},
      {"3 s of sleeps", {0, 1000, 1000, 1000}, -1, 0, 1},
      {"3 s in one sleep", {0, 3000}, -1, 0, 1},
      {"set back an hour, then 3 s", {0, -kHour, 1000, 1000, 1000}, -1, 0, 1},
      {"2 s of sleeps around a 2 s command", {0, 1000, 1000}, 1, 2000, 0},
      {"3 s of sleeps around a 2 s command", {0, 1000, 1000, 1000}, 1, 2000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CoreFixture f;
    // Just before a second turns: each real sleep of the loop is a few ms.
    std::int64_t clock = std::int64_t{1703441109} * 1000 + 999;
    f.sys.now_ms = [&clock] { return clock; };
    f.sys.now = [&clock] { return static_cast<std::time_t>(clock / 1000); };
    std::size_t tick = 0;
    f.term.at_present = [&] {
      // The present of a tick's drawing; a window's are the command's.
      if (f.con.windows.any_open()) return;
      if (tick < c.steps.size()) clock += c.steps[tick];
      if (static_cast<int>(tick) == c.key_tick) f.term.push_key('y');
      // One tick more draws what the last sleep counted; its key ends the loop.
      if (tick == c.steps.size()) f.term.push_key(kEsc);
      ++tick;
    };
    f.term.at_wait = [&](std::size_t) {
      clock += c.command_ms;
      f.term.push_key(' ');
    };
    run_main_loop(f.sys, f.ms);
    EXPECT_TRUE(f.sys.screen_lock.held_by_me()) << "the loop did not leave the lock as it found it";
    EXPECT_EQ(tick, c.steps.size() + 1);
    EXPECT_EQ(f.term.waits.size(), c.key_tick < 0 ? 0u : 1u);
    EXPECT_EQ(f.ms.help_line, c.expected_line);
  }
}

TEST(MainLoop, DrawsTheMainScreen) {
  CoreFixture f;
  f.sys.bbbs.node_count = 2;
  f.sys.redraw_pending = true;
  f.sys.screen_lock.unlock();
  tick_draw(f.sys, f.ms);
  const console::Screen& s = f.term.last_presented;
  EXPECT_EQ(s.row_trimmed(0), " The Tarn/2 v0.24b  |  a BBBS/2 monitoring util  |");
  EXPECT_EQ(s.row_text(2).substr(0, 4), "Node");
  EXPECT_EQ(s.row_text(4).substr(0, 4), " 1  ");
  EXPECT_EQ(s.row_text(5).substr(0, 4), " 2  ");
  // The help bar follows the last row after one line feed, in its colour.
  EXPECT_EQ(s.row_text(7), std::string(help_bar_line(0) + 1).substr(0, 79) + " ");
  EXPECT_EQ(s.at(0, 7).attr, 0x0F);
  EXPECT_EQ(s.row_text(24).substr(0, 22), "today/yesterday calls:");
  EXPECT_FALSE(f.sys.redraw_pending);
  EXPECT_EQ(f.term.presents, 1);
}

TEST(MainLoop, NodeRowsRedrawnOnlyWhenDue) {
  CoreFixture f;
  f.sys.bbbs.node_count = 1;
  f.sys.redraw_pending = true;
  tick(f);
  f.sys.nodes[1].user_name = "NEW CALLER";
  tick(f);  // no key, no pending redraw: the row stays as it was
  EXPECT_EQ(f.con.screen.row_text(4).substr(5, 10), "          ");
  f.sys.redraw_pending = true;
  tick(f);
  EXPECT_EQ(f.con.screen.row_text(4).substr(5, 10), "NEW CALLER");
}

TEST(MainLoop, ActiveNodeKeys) {
  struct Case {
    int nodes;
    int start;
    std::vector<int> keys;  // plain codes; negative: a two-code key by scan code
    int expected;
  };
  const Case cases[] = {
      {5, 1, {-72}, 5},         // Up from 1 wraps to the last node
      {5, 5, {-80}, 1},         // Down from the last wraps to 1
      {5, 3, {-72, -72}, 1},
      {5, 2, {'7'}, 2},         // more than the nodes: unchanged
      {5, 2, {'5'}, 5},
      {12, 2, {'0'}, 10},
      {9, 2, {'0'}, 2},
      {0, 1, {-72, -80}, 1},    // no nodes: stays at 1
      {5, 2, {-75, -77}, 2},    // other two-code keys do nothing
  };
  for (const Case& c : cases) {
    CoreFixture f;
    f.sys.bbbs.node_count = c.nodes;
    f.ms.active_node = static_cast<std::int8_t>(c.start);
    for (int k : c.keys) {
      if (k < 0)
        f.term.push_scan(-k);
      else
        f.term.push_key(k);
      tick(f);
    }
    EXPECT_EQ(f.ms.active_node, c.expected) << "nodes " << c.nodes << " start " << c.start;
    EXPECT_EQ(f.sys.console->windows.count(), 0);
  }
}

// The keys that need a node ask for it once, with their own prompt, before
// their command runs; the lowercase keys take the active node unasked.
TEST(MainLoop, NodeKeysAskWithTheirPrompt) {
  struct Case {
    const char* keys;    // the key and Esc at its prompt
    const char* prompt;  // in the window at the first key wait; nullptr: none asked
  };
  const Case cases[] = {
      {"E\x1b", " Execute command string for node...? "},
      {"L\x1b", " BBBS log file for node number...? "},
      {"N\x1b", " Last callers of node number...? "},
      {"S\x1b", " Which node should the message be sent to? "},
      {"s\x1b", nullptr},  // the text prompt of the active node's message
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    CoreFixture f;
    f.sys.bbbs.node_count = 2;
    f.ms.active_node = 1;
    f.sys.nodes[1].activity = 1;
    f.term.push_keys(c.keys);
    tick(f);
    EXPECT_EQ(f.term.pending_keys(), 0u);
    ASSERT_EQ(f.term.waits.size(), 1u);
    bool asked = false;
    for (int y = 0; y < f.term.waits[0].height(); ++y) {
      for (const char* p : {cases[0].prompt, cases[1].prompt, cases[2].prompt, cases[3].prompt}) {
        const bool here = f.term.waits[0].row_text(y).find(p) != std::string::npos;
        if (here) {
          EXPECT_TRUE(c.prompt != nullptr && std::string(p) == c.prompt) << "row " << y;
        }
        asked = asked || here;
      }
    }
    EXPECT_EQ(asked, c.prompt != nullptr);
  }
}

TEST(MainLoop, UnknownKeyShowsMessageUntilAKey) {
  // A control code has no command either; it is drawn as its glyph, not
  // taken as a cursor move.
  for (int key : {int{'x'}, 9, 0x84}) {
    CoreFixture f;
    f.sys.bbbs.node_count = 1;
    f.term.push_key(key);
    f.term.push_key(' ');  // closes the message window
    tick(f);
    // The window was presented with the message before the key closed it.
    const console::Screen& shown = f.term.last_presented;
    const std::string text = "Command \"" + std::string(1, static_cast<char>(key)) + "\" is unknown. Type H for help!";
    bool found = false;
    for (int y = 0; y < shown.height(); ++y)
      if (shown.row_text(y).find(text) != std::string::npos) found = true;
    EXPECT_TRUE(found) << key;
    EXPECT_EQ(f.term.pending_keys(), 0u);
    EXPECT_EQ(f.con.windows.count(), 0);
  }
}

TEST(MainLoop, ViewerKeys) {
  const std::string bar = "----------------------- press any key to exit";
  struct Case {
    const char* keys;  // the command, its prompt answer, the exit key
    int first_row;
    std::vector<std::string> rows;  // prefixes from first_row on; "" an empty row
  };
  const Case cases[] = {
      {"v ", 1, {"12:00 01.01.24 Tarn/2 started.", bar}},
      {"V ", 1, {"12:00 01.01.24 Tarn/2 started.", bar}},
      {"l ", 1, {"node two log", bar}},
      {"L0\r ", 1, {"system log", bar}},
      {"a ", 4, {" 2  CALLER TWO", " 1  CALLER ONE", ""}},
      {"A ", 4, {" 2  CALLER TWO", " 1  CALLER ONE", ""}},
      {"n ", 4, {" 2  CALLER TWO", ""}},
      {"N1\r ", 4, {" 1  CALLER ONE", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    CoreFixture f;
    f.sys.bbbs.node_count = 2;
    f.ms.active_node = 2;
    f.sys.config.config_dir = f.tmp.dir();
    f.sys.config.lc_per_node = 5;
    f.sys.config.log_file = f.tmp.file("tarn.log");
    testutil::write_file(f.sys.config.log_file, "12:00 01.01.24 Tarn/2 started.\r\n");
    f.sys.bbbs.node_log_file[0] = f.tmp.file("system.log");
    f.sys.bbbs.node_log_file[2] = f.tmp.file("node2.log");
    testutil::write_file(f.sys.bbbs.node_log_file[0], "system log\r\n");
    testutil::write_file(f.sys.bbbs.node_log_file[2], "node two log\r\n");
    std::string calls(250, '\0');
    testutil::store_text(calls, 0, "CALLER ONE");
    calls[120] = 1;
    testutil::store_text(calls, 125, "CALLER TWO");
    calls[245] = 2;
    testutil::write_file(f.tmp.file("tarnlcu.dat"), calls);
    f.term.push_keys(c.keys);
    tick(f);
    EXPECT_EQ(f.term.pending_keys(), 0u);
    // The screen as it stood at the exit key.
    const console::Screen& shown = f.term.last_presented;
    int y = c.first_row;
    for (const std::string& text : c.rows) {
      const std::string row = shown.row_trimmed(y++);
      EXPECT_EQ(text.empty() ? row : row.substr(0, text.size()), text);
    }
  }
}

TEST(MainLoop, InformationScreenKeys) {
  struct Case {
    int key;
    const char* typed;  // keys for the screen's prompt or wait
    const char* shown;  // a text the screen shows at its last key wait or in place
  };
  const Case cases[] = {
      {13, "", "BETA                      Msgs left....: 0              [#0002]"},  // the active node's caller
      {'p', "alp\r", "[#0001]"},  {'P', "alp\r", "[#0001]"},
      {'#', "2\r", "[#0002]"},    {'+', "", "[#0001]"},  {'-', "", "[#0002]"},
      {'c', "", " Name......: -"}, {'C', "", " Name......: -"},
      {'g', " ", "general stats"}, {'G', " ", "general stats"},
      {'u', " ", "(calls/msgs)"},  {'U', " ", "(calls/msgs)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    CoreFixture f(80, 50);
    f.sys.bbbs.user_path = f.tmp.file("bbbsuser.dat");
    testutil::UserFields u;
    std::vector<testutil::UserFields> users(3, u);
    users[0].name = "SYSOP";
    users[1].name = "ALPHA";
    users[2].name = "BETA";
    testutil::write_file(f.sys.bbbs.user_path, testutil::user_file(users));
    testutil::write_file(f.sys.bbbs.stat_path, std::string(504, '\0'));
    f.sys.bbbs.node_count = 2;
    f.sys.nodes[2].user_name = "BETA";
    f.ms.active_node = 2;
    f.sys.redraw_pending = true;
    tick(f);
    f.term.push_key(c.key);
    f.term.push_keys(c.typed);
    tick(f);
    EXPECT_EQ(f.term.pending_keys(), 0u);
    bool found = false;
    for (const console::Screen* s : {&f.con.screen, &f.term.last_presented})
      for (int y = 0; y < s->height(); ++y)
        if (s->row_text(y).find(c.shown) != std::string::npos) found = true;
    EXPECT_TRUE(found) << c.shown;
    EXPECT_EQ(f.con.windows.count(), 0);
  }
}

TEST(MainLoop, MessageKeys) {
  struct Case {
    const char* keys;   // the last one closes the window
    std::string shown;  // in that window
  };
  const Case cases[] = {
      {"s ", "No active user on that node!"},
      {"S1\r ", "No active user on that node!"},  // after the node prompt took "1"
      {"~ ", "Apua, jotain h\x84iri\x94it\x84 nodeviestien lukemisessa!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    CoreFixture f;
    f.sys.bbbs.node_count = 1;
    f.sys.config.own_node = -1;
    f.term.push_keys(c.keys);
    tick(f);
    EXPECT_EQ(f.term.pending_keys(), 0u);
    const console::Screen& shown = f.term.last_presented;
    bool found = false;
    for (int y = 0; y < shown.height(); ++y)
      if (shown.row_text(y).find(c.shown) != std::string::npos) found = true;
    EXPECT_TRUE(found);
  }
}

// Esc in the prompt of any command backs out of it: nothing is sent,
// started, logged or shown, and the main screen stands as it was. Enter in
// the same place would send, start or show something in every case.
TEST(MainLoop, EscBacksOutOfEveryPrompt) {
  const char* cases[] = {
      "S\x1b", "S1\x1b", "S1\rhello\x1b", "s\x1b", "shello\x1b", "#\x1b", "#2\x1b", "palp\x1b",
      "b3\x1b", "b\x1b",  "L0\x1b",        "N1\x1b", "E\x1b",    "E1\x1b", "E2\x1b",
  };
  for (const char* keys : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(keys)));
    CoreFixture f;
    f.sys.bbbs.node_count = 2;
    f.ms.active_node = 1;
    f.sys.config.config_dir = f.tmp.dir();
    f.sys.config.log_file = f.tmp.file("tarn.log");
    f.sys.bbbs.node_dir = f.tmp.dir();
    f.sys.bbbs.bulletin_dir = f.tmp.dir();
    f.sys.bbbs.user_path = f.tmp.file("bbbsuser.dat");
    std::vector<testutil::UserFields> users(3);
    users[1].name = "ALPHA";
    testutil::write_file(f.sys.bbbs.user_path, testutil::user_file(users));
    testutil::write_file(f.tmp.file("bull0"), "bulletin zero\r\n");
    testutil::write_file(f.tmp.file("bull3"), "bulletin three\r\n");
    f.sys.bbbs.node_log_file[0] = f.tmp.file("system.log");
    testutil::write_file(f.sys.bbbs.node_log_file[0], "system log\r\n");
    for (int n : {1, 2}) {
      f.sys.nodes[static_cast<std::size_t>(n)].activity = 1;
      f.sys.start_commands[static_cast<std::size_t>(n)].start_command = "true";
    }
    f.sys.command_interpreter = "/bin/true";
    f.sys.redraw_pending = true;
    f.sys.screen_lock.unlock();
    tick_draw(f.sys, f.ms);
    const console::Screen before = f.con.screen;
    f.term.push_keys(keys);
    tick_key(f.sys, f.ms);
    EXPECT_EQ(f.term.pending_keys(), 0u);
    EXPECT_EQ(f.con.windows.count(), 0);
    for (int y = 0; y < 25; ++y) EXPECT_EQ(f.con.screen.row_text(y), before.row_text(y)) << "row " << y;
    EXPECT_FALSE(std::filesystem::exists(f.tmp.file("bbbsmsg.1")));
    EXPECT_FALSE(std::filesystem::exists(f.tmp.file("bbbsmsg.2")));
    EXPECT_FALSE(std::filesystem::exists(f.sys.config.log_file));
    EXPECT_TRUE(f.sys.operator_messages.empty());
  }
}

// Under a window over the main screen the node rows and the clock are
// drawn afresh and the window stays on top; over a screen that was cleared
// since (a full screen, the blank, a prompt that cleared it) nothing is
// drawn, and the main screen waits for the next tick.
TEST(MainLoop, MainScreenStaysLiveBeneathWindows) {
  struct Case {
    const char* what;
    bool cleared;  // the screen was cleared after the main screen was drawn
  };
  const Case cases[] = {{"a window over the main screen", false}, {"a window over a cleared screen", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CoreFixture f;
    f.sys.bbbs.node_count = 2;
    f.sys.redraw_pending = true;
    f.sys.screen_lock.unlock();
    tick_draw(f.sys, f.ms);
    f.sys.screen_lock.lock();
    console::Console& con = f.con;
    if (c.cleared) con.screen.clear();
    con.screen.move(0, 9);
    const int h = con.windows.create(5, 10, 74, 10, console::Border::Double, 0x0F, 0x03);
    ASSERT_GE(h, 0);
    con.windows.open(h);
    con.windows.write(h, " Node? 1");
    const console::Screen before = con.screen;
    // The monitor saw a caller on node 2 and asked for a redraw; time went on.
    f.sys.nodes[2].user_name = "NEW CALLER";
    f.sys.nodes[2].activity = 1;
    f.sys.redraw_pending = true;
    f.clock += 7;
    con.windows.redraw_beneath([&] { draw_beneath_windows(f.sys, f.ms); });
    const console::Screen& s = con.screen;
    for (int y = 9; y <= 11; ++y) EXPECT_EQ(s.row_text(y), before.row_text(y)) << "window row " << y;
    EXPECT_EQ(s.x(), 0);
    EXPECT_EQ(s.y(), 9);
    if (c.cleared) {
      for (int y = 0; y < 25; ++y) EXPECT_EQ(s.row_text(y), before.row_text(y)) << y;
      EXPECT_TRUE(f.sys.redraw_pending);
      continue;
    }
    EXPECT_EQ(s.row_text(5).substr(5, 10), "NEW CALLER");
    EXPECT_NE(s.row_text(24), before.row_text(24));  // the clock moved on
    EXPECT_NE(s.row_text(24).find("18:05:16"), std::string::npos) << s.row_text(24);
    EXPECT_EQ(s.row_text(7), before.row_text(7));  // the help bar, not advanced
    EXPECT_FALSE(f.sys.redraw_pending);
    // Closed, the window uncovers the main screen as drawn beneath it.
    con.windows.close(h);
    con.windows.destroy(h);
    const console::Screen uncovered = con.screen;
    f.sys.screen_lock.unlock();
    tick_draw(f.sys, f.ms);
    for (int y = 0; y < 25; ++y) EXPECT_EQ(uncovered.row_text(y), f.con.screen.row_text(y)) << y;
  }
}

TEST(MainLoop, RefreshClearsAndRereads) {
  CoreFixture f;
  f.sys.bbbs.node_count = 1;
  tick(f);
  std::string stats(504, '\0');
  testutil::store32(stats, 440, 7);
  testutil::write_file(f.sys.bbbs.stat_path, stats);
  f.con.screen.move(3, 1);
  f.con.screen.put("junk");
  f.term.push_key('r');
  tick(f);
  EXPECT_TRUE(f.sys.redraw_pending);
  EXPECT_EQ(f.con.screen.row_trimmed(1), "");  // cleared
  EXPECT_EQ(f.con.screen.at(3, 1).attr, 0x00);
  tick(f);
  EXPECT_EQ(f.con.screen.row_text(24).substr(0, 25), "today/yesterday calls:  7");
  EXPECT_EQ(f.con.screen.row_text(4).substr(0, 4), " 1  ");
}

// The first drawing shows the statistics file's counts whether the monitor
// polls, hears changes (before its first full scan has asked for a read),
// or has not started yet; afterwards, while changes are heard, only a heard
// change reads the file again.
TEST(MainLoop, FirstDrawReadsTheStatisticsInEveryMode) {
  for (const WatchMode mode : {WatchMode::NotStarted, WatchMode::Events, WatchMode::Polling}) {
    SCOPED_TRACE(static_cast<int>(mode));
    CoreFixture f;
    f.sys.bbbs.node_count = 1;
    f.sys.watch_mode = mode;
    std::string stats(504, '\0');
    testutil::store32(stats, 440, 7);  // today's user calls
    testutil::store32(stats, 368, 3);  // yesterday's
    testutil::write_file(f.sys.bbbs.stat_path, stats);
    f.sys.screen_lock.unlock();
    tick_draw(f.sys, f.ms);
    EXPECT_EQ(f.term.last_presented.row_text(24).substr(0, 28), "today/yesterday calls:  7/3 ");
    if (mode != WatchMode::Events) continue;
    testutil::store32(stats, 440, 8);
    testutil::write_file(f.sys.bbbs.stat_path, stats);
    tick_draw(f.sys, f.ms);
    EXPECT_EQ(f.term.last_presented.row_text(24).substr(0, 28), "today/yesterday calls:  7/3 ");
    f.sys.screen_lock.lock();
    f.sys.stats_changed = true;
    f.sys.screen_lock.unlock();
    tick_draw(f.sys, f.ms);
    EXPECT_EQ(f.term.last_presented.row_text(24).substr(0, 28), "today/yesterday calls:  8/3 ");
  }
}

TEST(Blanker, BlanksAfterSaverTimeoutIdleTicks) {
  CoreFixture f;
  f.sys.config.screen_rate = 250;
  f.sys.config.saver_timeout = 2;  // (1000 / 250) x 2 = 8 ticks
  f.sys.bbbs.node_count = 1;
  f.ms.idle_ticks = 6;
  tick(f);
  EXPECT_EQ(f.ms.idle_ticks, 7);
  // The eighth idle tick blanks; the (exhausted) keyboard ends the wait.
  tick(f);
  EXPECT_EQ(f.ms.idle_ticks, 0);
  EXPECT_TRUE(f.ms.blank_ended);
  // Black, but for the status line drawn again after the wake-up.
  EXPECT_EQ(f.con.screen.row_trimmed(0), "");
  EXPECT_EQ(f.con.screen.at(0, 0).attr, 0x00);
  EXPECT_EQ(f.con.screen.row_text(24).substr(0, 6), "today/");
  EXPECT_EQ(f.term.last_presented.row_trimmed(24), "");  // what the wait showed: all black
}

TEST(Blanker, Thresholds) {
  struct Case {
    int saver_timeout;
    int idle_before;
    bool blanks;
  };
  const Case cases[] = {
      {-5, 0, false}, {-5, 32000, false},
      // 0 never blanks: it would at every tick without a key.
      {0, 0, false}, {0, 599, false}, {0, 31999, false},
      {60, 32000, false},  // past 32000 the count restarts at 0
      {60, 598, false}, {60, 599, true}, {1, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.saver_timeout << "/" << c.idle_before);
    CoreFixture f;
    f.sys.config.screen_rate = 100;
    f.sys.config.saver_timeout = c.saver_timeout;
    f.ms.idle_ticks = c.idle_before;
    f.ms.last_key = kNoKey;
    dispatch_key(f.sys, f.ms);
    blanker_check(f.sys, f.ms);
    EXPECT_EQ(f.ms.blank_ended, c.blanks);
  }
}

// A key clears the idle count, so ticks longer than the timeout blank after
// the first tick without a key, never right after a key: Esc and every
// command stay usable.
TEST(Blanker, ShortTimeoutsBlankAfterOneTickWithoutAKey) {
  struct Case {
    int saver_timeout;
    int screen_rate;
  };
  for (const Case c : {Case{1, 2000}, Case{1, 1500}}) {
    SCOPED_TRACE(c.saver_timeout);
    CoreFixture f;
    f.sys.config.saver_timeout = c.saver_timeout;
    f.sys.config.screen_rate = c.screen_rate;
    f.sys.bbbs.node_count = 3;
    f.term.push_key('2');
    tick(f);
    EXPECT_EQ(f.ms.active_node, 2);
    EXPECT_EQ(f.ms.last_key, '2');  // not blanked: the key ran its command
    EXPECT_EQ(f.ms.idle_ticks, 0);
    f.term.push_key('x');  // the key that ends the blank of the next tick
    f.ms.last_key = kNoKey;
    f.sys.screen_lock.unlock();
    tick_draw(f.sys, f.ms);
    f.sys.screen_lock.lock();
    f.ms.last_key = kNoKey;
    dispatch_key(f.sys, f.ms);
    blanker_check(f.sys, f.ms);
    EXPECT_TRUE(f.ms.blank_ended);  // blanked and woken by the x
    EXPECT_EQ(f.term.pending_keys(), 0u);
    EXPECT_EQ(f.ms.idle_ticks, 0);
  }
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

using testutil::RecordingTerminal;

bool all_black(const console::Screen& s) {
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x)
      if (s.at(x, y) != console::Cell{' ', 0x00}) return false;
  return true;
}

bool shows(const console::Screen& s, const std::string& text) {
  for (int y = 0; y < s.height(); ++y)
    if (s.row_text(y).find(text) != std::string::npos) return true;
  return false;
}

TEST(Blanker, AKeyRestartsTheIdleCount) {
  // saver_timeout 2 at 250 ms: 8 ticks without a key. A key every other
  // tick never blanks; eight quiet ticks after the last one do.
  CoreFixture f;
  f.sys.config.screen_rate = 250;
  f.sys.config.saver_timeout = 2;
  f.sys.bbbs.node_count = 1;
  for (int i = 0; i < 20; ++i) {
    if (i % 2 == 0) f.term.push_key('1');
    tick(f);
    ASSERT_FALSE(f.ms.blank_ended) << "blanked at tick " << i;
  }
  EXPECT_EQ(f.ms.idle_ticks, 1);
  for (int i = 0; i < 6; ++i) tick(f);
  EXPECT_EQ(f.ms.idle_ticks, 7);
  tick(f);  // the eighth quiet tick; the exhausted keyboard ends the blank
  EXPECT_TRUE(f.ms.blank_ended);
  EXPECT_EQ(f.ms.idle_ticks, 0);
}

// A window a worker queued during the blank shows over the black; once its
// key closes it the screen is black again, and only the next key ends the
// blank. A text for standard error waits for the end of the blank.
TEST(Blanker, QueuedWindowsShowOverTheBlackAndLeaveItBlack) {
  RecordingTerminal term(80, 25);
  console::Console con(term);
  CoreFixture f;
  f.sys.console = &con;
  f.sys.config.saver_timeout = 1;  // ten ticks of 100 ms
  f.sys.operator_messages.push_back({true, "No command string for this node! Check tarnext.cfg"});
  f.sys.operator_messages.push_back({false, "\nERROR: users not found!\n"});
  f.ms.last_key = kNoKey;
  f.ms.idle_ticks = 10;
  term.push_key(' ');  // closes the window
  term.push_key('x');  // ends the blank
  blanker_check(f.sys, f.ms);
  std::size_t window_shot = term.shots.size();
  for (std::size_t i = 0; i < term.shots.size(); ++i) {
    if (shows(term.shots[i], "No command string")) {
      window_shot = i;
      break;
    }
  }
  ASSERT_LT(window_shot, term.shots.size());
  ASSERT_LT(window_shot + 1, term.shots.size());
  EXPECT_TRUE(all_black(term.shots[window_shot + 1]));
  EXPECT_FALSE(shows(term.shots[window_shot], "ERROR"));
  EXPECT_EQ(term.pending_keys(), 0u);
  EXPECT_TRUE(f.ms.blank_ended);
  ASSERT_EQ(f.sys.operator_messages.size(), 1u);  // the text is still waiting
  f.sys.screen_lock.unlock();
}

TEST(MainLoop, ShowsWhatWorkersQueuedAfterTheKey) {
  CoreFixture f;
  f.sys.bbbs.node_count = 1;
  tick(f);
  f.sys.operator_messages.push_back({true, "No command string for this node! Check tarnext.cfg"});
  f.sys.operator_messages.push_back({false, "\nERROR: users not found!\n"});
  f.term.push_key(' ');
  tick(f);
  EXPECT_TRUE(shows(f.term.last_presented, "No command string for this node!"));
  EXPECT_TRUE(f.sys.operator_messages.empty());
  EXPECT_EQ(f.term.pending_keys(), 0u);
  EXPECT_TRUE(shows(f.con.screen, "ERROR: users not found!"));
  EXPECT_EQ(f.con.windows.count(), 0);
}

TEST(MainLoop, RefreshKeysRepaintTheWholeTerminal) {
  for (int key : {int{'r'}, int{'R'}, 12}) {
    SCOPED_TRACE(key);
    CoreFixture f;
    f.sys.bbbs.node_count = 1;
    tick(f);
    f.con.screen.move(3, 1);
    f.con.screen.put("junk");
    f.term.push_key(key);
    tick(f);
    EXPECT_TRUE(f.sys.redraw_pending);
    EXPECT_EQ(f.con.screen.row_trimmed(1), "");
    EXPECT_EQ(f.term.repaints, 1);
    EXPECT_FALSE(shows(f.term.last_presented, "is unknown"));
  }
}

TEST(MainLoop, TooSmallATerminalShowsTheSizesUntilItGrows) {
  CoreFixture f(60, 20);
  f.sys.bbbs.node_count = 3;
  f.term.push_key('x');  // no command runs, no window opens
  tick(f);
  const console::Screen& s = f.term.last_presented;
  EXPECT_EQ(s.row_trimmed(10), "       Tarn/2 needs 80 x 25, this terminal is 60 x 20");
  for (int y = 0; y < 20; ++y) {
    if (y != 10) {
      EXPECT_EQ(s.row_trimmed(y), "") << y;
    }
  }
  EXPECT_EQ(f.term.pending_keys(), 0u);
  EXPECT_EQ(f.con.windows.count(), 0);

  f.term.resize(80, 25);
  tick(f);  // the resize is taken after the key read: the next tick draws
  tick(f);
  EXPECT_EQ(f.term.last_presented.width(), 80);
  EXPECT_EQ(f.term.last_presented.row_trimmed(0), " The Tarn/2 v0.24b  |  a BBBS/2 monitoring util  |");
  EXPECT_EQ(f.term.last_presented.row_text(6).substr(0, 4), " 3  ");
  EXPECT_GE(f.term.repaints, 1);
}

// On a terminal too small for the main screen no key of the table runs its
// command (nothing waits for a key, the active node stays, only the size
// notice shows); Esc alone is taken, to end.
TEST(MainLoop, TooSmallATerminalRunsNoCommand) {
  struct Size {
    int width, height;
  };
  std::vector<int> keys = dispatched_keys();
  keys.push_back('x');                             // unknown: would open a window
  keys.push_back(kScanKey + console::scan::F1);    // a two-code key without a command
  for (const Size size : {Size{79, 25}, Size{80, 24}, Size{40, 10}}) {
    for (const int key : keys) {
      if (key == 27) continue;
      SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", key " << key_name(key));
      CoreFixture f(size.width, size.height);
      f.sys.bbbs.node_count = 3;
      f.sys.config.own_node = 2;
      if (key >= kScanKey) {
        f.term.push_scan(key - kScanKey);
      } else {
        f.term.push_key(key);
      }
      tick(f);
      f.sys.screen_lock.unlock();
      tick_draw(f.sys, f.ms);
      f.sys.screen_lock.lock();
      EXPECT_TRUE(f.term.waits.empty()) << "a command waited for a key";
      EXPECT_EQ(f.term.pending_keys(), 0u);
      EXPECT_EQ(f.ms.active_node, 1);
      const console::Screen& shown = f.term.last_presented;
      for (int y = 0; y < size.height; ++y) {
        const std::string row = shown.row_trimmed(y);
        if (y == size.height / 2) {
          EXPECT_NE(row.find("Tarn/2 needs 80 x 25"), std::string::npos) << row;
        } else {
          EXPECT_EQ(row, "") << "row " << y;
        }
      }
    }
  }
}

TEST(MainLoop, TooSmallATerminalStillTakesEsc) {
  CoreFixture f(79, 25);
  f.term.push_key(27);
  tick(f);
  EXPECT_EQ(f.ms.last_key, 27);
}

TEST(KeyTable, EveryRowHasHelpAndNoKeyIsTwice) {
  const std::vector<int> keys = dispatched_keys();
  std::set<int> seen;
  for (int k : keys) EXPECT_TRUE(seen.insert(k).second) << key_name(k);
  std::size_t named = 0;
  for (const KeyHelp& h : key_help()) {
    EXPECT_FALSE(h.text.empty()) << h.keys;
    named += static_cast<std::size_t>(std::count(h.keys.begin(), h.keys.end(), ' ')) + 1;
  }
  EXPECT_EQ(named, keys.size());
}

TEST(KeyTable, HelpLinesMergeNeighboursWithOneText) {
  std::vector<std::string> keys;
  for (const KeyHelp& h : key_help()) keys.push_back(h.keys);
  const std::vector<std::string> expected_start = {"Esc", "Up", "Down", "1 2 3 4 5 6 7 8 9 0", "r R Ctrl-L"};
  ASSERT_GE(keys.size(), expected_start.size());
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5), expected_start);
}

TEST(KeyTable, KeyNames) {
  const std::pair<int, const char*> cases[] = {
      {27, "Esc"}, {13, "Enter"}, {12, "Ctrl-L"}, {0x100 + 72, "Up"}, {0x100 + 80, "Down"},
      {0x100 + 59, "F1"}, {'e', "e"}, {'~', "~"}, {0x84, "0x84"},
  };
  for (const auto& [key, name] : cases) EXPECT_EQ(key_name(key), name);
}

}  // namespace
}  // namespace tarn
