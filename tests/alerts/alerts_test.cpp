#include "alerts/alerts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "system_fixture.h"
#include "test_util.h"

namespace tarn {
namespace {

using testutil::read_file;
using testutil::write_file;

// A System whose alert command is a script in the temporary directory; the
// script appends what it received to out.txt, one run per block.
struct AlertFixture : SystemFixture {
  AlertFixture() : SystemFixture({.console = false, .hold_lock = false}) {
    sys.config.bbs_dir = "/srv/bbs/";
    sys.config.log_file = tmp.file("tarn.log");
    out = tmp.file("out.txt");
  }
  // A script of `body` lines, run as the alert command with `args`.
  void command(const std::string& body, const std::string& args = "") {
    const std::string script = tmp.file("alert.sh");
    write_file(script, "#!/bin/sh\n" + body + "\n");
    ::chmod(script.c_str(), 0755);
    sys.config.named.alert_command = script + args;
  }
  // Steps the alerts until no command runs, within ten seconds.
  void settle(Alerts& a) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      a.step();
      if (a.running() == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    FAIL() << "the alert commands did not end within 10 s";
  }
  Event event(EventKind kind, int node, std::string text, std::time_t at) {
    Event e;
    e.kind = kind;
    e.node = node;
    e.text = std::move(text);
    e.time = at;
    return e;
  }
  // The lines of out.txt.
  std::vector<std::string> runs() {
    std::vector<std::string> lines;
    std::string all = read_file(out);
    for (std::size_t i = 0; i < all.size();) {
      std::size_t end = all.find('\n', i);
      if (end == std::string::npos) end = all.size();
      lines.push_back(all.substr(i, end - i));
      i = end + 1;
    }
    return lines;
  }
  testutil::TempDir tmp;
  std::string out;
};

std::string local(const char* pattern, std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, pattern, &tm);
  return buf;
}

// The command gets the event in its environment and as one line on its
// standard input; code page 850 becomes UTF-8 and a line feed a blank.
TEST(Alerts, EnvironmentAndInput) {
  AlertFixture f;
  f.command("printf '%s|%s|%s|%s|%s|%s\\n' \"$TARN_EVENT\" \"$TARN_NODE\" \"$TARN_TEXT\" \"$TARN_TIME\" \"$TARN_BBS\" "
            "\"$1\" >> " + f.out + "\ncat >> " + f.out,
            " \"first word\"");
  Alerts a(f.sys);
  ASSERT_TRUE(a.wanted());
  const std::time_t at = 1703441109;
  a.take(f.event(EventKind::NodeLeftDown, 3, "Node 3 is down: \x8E\x99\nx", at));
  f.settle(a);
  const std::vector<std::string> runs = f.runs();
  ASSERT_EQ(runs.size(), 2u) << read_file(f.out);
  EXPECT_EQ(runs[0], "node_down|3|Node 3 is down: \xC3\x84\xC3\x96 x|" + local("%Y-%m-%dT%H:%M:%S%z", at) +
                         "|/srv/bbs/|first word");
  EXPECT_EQ(runs[1], local("%Y-%m-%d %H:%M:%S", at) + " node_down node 3: Node 3 is down: \xC3\x84\xC3\x96 x");
}

// Which events raise which alerts, and how often: the same alert for the
// same node at most once per alert_quiet minutes.
TEST(Alerts, WhatRaisesAnAlertAndHowOften) {
  struct Step {
    EventKind kind;
    int node;
    std::time_t at;  // seconds after the start
  };
  struct Case {
    const char* what;
    int quiet;
    std::vector<Step> steps;
    std::vector<std::string> expect;  // TARN_EVENT and TARN_NODE of each run
  };
  using K = EventKind;
  const Case cases[] = {
      {"the same node within the quiet time: once", 15,
       {{K::NodeLeftDown, 2, 0}, {K::NodeLeftDown, 2, 60}, {K::NodeLeftDown, 2, 899}},
       {"node_down 2"}},
      {"after the quiet time: again", 15, {{K::NodeLeftDown, 2, 0}, {K::NodeLeftDown, 2, 900}},
       {"node_down 2", "node_down 2"}},
      {"another node or another kind: each", 15,
       {{K::NodeLeftDown, 2, 0}, {K::NodeLeftDown, 3, 1}, {K::StartFailed, 2, 2}},
       {"node_down 2", "node_down 3", "start_failed 2"}},
      {"alert_quiet 0: every one", 0, {{K::WriteFailed, 0, 0}, {K::WriteFailed, 0, 0}},
       {"write_failed ", "write_failed "}},
      {"a node event that needs no alert: none", 15,
       {{K::NodeDown, 1, 0}, {K::NodeRunning, 1, 1}, {K::NodeStarted, 1, 2}, {K::NodeNotRunning, 1, 3}},
       {}},
      {"four restarts within an hour, three allowed: one alert", 15,
       {{K::NodeRestarted, 4, 0}, {K::NodeRestarted, 4, 1000}, {K::NodeRestarted, 4, 2000},
        {K::NodeRestarted, 4, 3000}},
       {"restarts 4"}},
      {"four restarts spread over more than an hour: none", 15,
       {{K::NodeRestarted, 4, 0}, {K::NodeRestarted, 4, 1300}, {K::NodeRestarted, 4, 2600},
        {K::NodeRestarted, 4, 3900}},
       {}},
      {"a start that fails right after a restart: also node down", 15,
       {{K::NodeRestarted, 5, 0}, {K::StartFailed, 5, 1}},
       {"start_failed 5", "node_down 5"}},
      {"a start of its own that fails: only start_failed", 15,
       {{K::NodeRestarted, 5, 0}, {K::StartFailed, 5, 300}},
       {"start_failed 5"}},
      {"the console's start", 15, {{K::ConsoleStarted, 0, 0}}, {"console_started "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AlertFixture f;
    f.sys.config.named.alert_quiet = c.quiet;
    f.command("echo \"$TARN_EVENT $TARN_NODE\" >> " + f.out);
    Alerts a(f.sys);
    for (const Step& s : c.steps) {
      a.take(f.event(s.kind, s.node, "text", 1703441109 + s.at));
      // One by one: each step's commands end before the next event.
      f.settle(a);
    }
    // Alerts of two kinds raised by one event run side by side, in either
    // order: compared as sets.
    std::vector<std::string> runs = f.runs();
    std::vector<std::string> expect = c.expect;
    std::sort(runs.begin(), runs.end());
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(runs, expect);
  }
}

// Free space is looked at after every full scan, at the BBS and at
// tarnlcu.dat's directory, and only when alert_free_mb asks for it.
TEST(Alerts, LowSpace) {
  struct Case {
    int free_mb_setting;
    long long bbs_free;
    long long own_free;
    bool alert;
  };
  const Case cases[] = {{100, 99, 5000, true}, {100, 5000, 99, true}, {100, 100, 100, false},
                        {0, 1, 1, false},      {100, -1, 5000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bbs_free);
    AlertFixture f;
    f.sys.config.config_dir = "/srv/tarn/";
    f.sys.config.named.alert_free_mb = c.free_mb_setting;
    f.command("echo \"$TARN_EVENT|$TARN_TEXT\" >> " + f.out);
    Alerts a(f.sys);
    a.free_mb = [&](const std::string& path) { return path == "/srv/bbs/" ? c.bbs_free : c.own_free; };
    a.take(f.event(EventKind::FullScan, 0, "", 1703441109));
    f.settle(a);
    const std::vector<std::string> runs = f.runs();
    if (!c.alert) {
      EXPECT_TRUE(runs.empty());
      continue;
    }
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].substr(0, 10), "low_space|");
    EXPECT_NE(runs[0].find("99 MB free at " + std::string(c.bbs_free == 99 ? "/srv/bbs/" : "/srv/tarn/")),
              std::string::npos)
        << runs[0];
  }
}

// One command of a kind at a time: an alert raised while one runs waits for
// it, then runs; another kind runs beside it at once.
TEST(Alerts, OneAtATimePerKind) {
  AlertFixture f;
  // The first run of each kind waits until the test lets it go.
  f.command("echo \"start $TARN_EVENT $TARN_NODE\" >> " + f.out + "\n" +
            "while [ ! -e " + f.tmp.file("go") + " ] && [ \"$TARN_NODE\" = 1 ]; do sleep 0.01; done\n" +
            "echo \"end $TARN_EVENT $TARN_NODE\" >> " + f.out);
  Alerts a(f.sys);
  a.take(f.event(EventKind::NodeLeftDown, 1, "", 1703441109));
  a.take(f.event(EventKind::NodeLeftDown, 2, "", 1703441109));
  a.take(f.event(EventKind::NodeLeftDown, 4, "", 1703441109));
  a.take(f.event(EventKind::StartFailed, 3, "", 1703441109));
  a.step();
  // Node 1's and the start's commands run; node 2's waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (f.runs().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    a.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::vector<std::string> runs = f.runs();
  ASSERT_EQ(runs.size(), 3u) << read_file(f.out);
  // The two ran side by side, in either order.
  std::vector<std::string> first(runs.begin(), runs.end());
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"end start_failed 3", "start node_down 1", "start start_failed 3"}));
  while (a.running() > 1 && std::chrono::steady_clock::now() < deadline) {
    a.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(a.running(), 1) << "node 1's command runs, node 2's and 4's wait";
  EXPECT_EQ(f.runs().size(), 3u) << read_file(f.out);
  write_file(f.tmp.file("go"), "");
  f.settle(a);
  runs = f.runs();
  ASSERT_EQ(runs.size(), 8u) << read_file(f.out);
  EXPECT_EQ(std::vector<std::string>(runs.begin() + 3, runs.end()),
            (std::vector<std::string>{"end node_down 1", "start node_down 2", "end node_down 2", "start node_down 4",
                                      "end node_down 4"}));
}

// A command that fails is logged once, not at every alert; one that runs
// too long is ended, its children too.
TEST(Alerts, FailuresAreLoggedOnce) {
  struct Case {
    const char* what;
    std::string script;  // empty: a program that does not exist
    std::string logged;
  };
  const Case cases[] = {
      {"missing", "", "The alert command failed: no program /no/such/alert is found."},
      {"status", "exit 3", "The alert command failed: it ended with status 3."},
      {"too long", "sleep 30 & sleep 30", "The alert command failed: it ran longer than 0.3 s and was ended."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AlertFixture f;
    if (c.script.empty()) {
      f.sys.config.named.alert_command = "/no/such/alert";
    } else {
      f.command(c.script);
    }
    Alerts a(f.sys);
    a.limit_ms = 300;
    a.take(f.event(EventKind::WriteFailed, 0, "", 1703441109));
    f.settle(a);
    a.take(f.event(EventKind::NodeLeftDown, 1, "", 1703441109));
    f.settle(a);
    const std::string log = read_file(f.sys.config.log_file);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find("failed", log.find("failed") + 1), std::string::npos) << "logged more than once:\n" << log;
  }
}

}  // namespace
}  // namespace tarn
