#include "outputs/status_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "outputs_util.h"
#include "platform/file.h"
#include "test_util.h"

namespace tarn {
namespace {

using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

// The JSON is read by python3's json module and checked against the
// schema README gives, field by field: the names come back as they were
// (UTF-8, quotes and all), and status_names 0 leaves them out.
TEST(StatusJson, ReadByAJsonParserAgainstTheSchema) {
  if (!have_program("python3")) GTEST_SKIP() << "no python3 on this machine: the JSON cannot be checked";
  TempDir tmp;
  const std::string checker = tmp.file("check.py");
  write_file(checker, R"PY(
import json, sys, re
doc = json.load(open(sys.argv[1], encoding="utf-8"))
names = sys.argv[2] == "1"
count = int(sys.argv[3])
want = {"schema": int, "console": str, "version": str, "time": str, "unix_time": int, "nodes": list}
assert set(doc) == set(want), sorted(doc)
for k, t in want.items():
    assert type(doc[k]) is t, k
assert doc["schema"] == 1 and doc["console"] == "Tarn/2" and doc["version"] == "v0.24b"
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}", doc["time"]), doc["time"]
assert doc["unix_time"] == 1703441109
assert len(doc["nodes"]) == count
fields = {"node": int, "state": str, "online": bool, "activity": str, "activity_code": int,
          "speed": int, "local": bool, "nick": str}
if names:
    fields["name"] = str
for i, n in enumerate(doc["nodes"], 1):
    assert set(n) == set(fields) | {"since"}, (i, sorted(n))
    for k, t in fields.items():
        assert type(n[k]) is t, (i, k)
    assert n["node"] == i
    assert n["state"] in ("running", "down", "not running")
    assert n["local"] == (n["speed"] == 0)
    if n["online"]:
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}", n["since"]), n["since"]
        assert n["nick"] == "\u00d6&<%d" % i, n["nick"]
        if names:
            assert n["name"] == "\u00c4ke \u00d6sten <b>&\"%d\"" % i, n["name"]
        assert n["activity"] == "Reading <msgs> & \"files\""
    else:
        assert n["since"] is None
print("ok")
)PY");
  for (int count : {20, 43}) {
    for (bool names : {true, false}) {
      SCOPED_TRACE(std::to_string(count) + (names ? " with names" : " nicks only"));
      const std::string path = tmp.file("who.json");
      write_file(path, status_json(hostile_rows(count), names));
      std::string out;
      const int status = run_shell("python3 " + checker + " " + path + " " + (names ? "1 " : "0 ") +
                                       std::to_string(count), out);
      EXPECT_EQ(status, 0) << out;
      EXPECT_EQ(out, "ok\n");
    }
  }
}

// Control bytes in a name (the BBS keeps whatever the caller typed) cannot
// break the JSON: code page 850 turns them into glyphs, and what is left
// is escaped.
TEST(StatusJson, EscapesEveryQuoteAndBackslash) {
  StatusSnapshot s;
  s.time = 1;
  StatusRow r;
  r.node = 1;
  r.nick = "a\"b\\c";
  r.name = std::string("x\ny\x1b", 4);
  s.rows.push_back(r);
  const std::string json = status_json(s, true);
  EXPECT_NE(json.find("\"nick\": \"a\\\"b\\\\c\""), std::string::npos) << json;
  for (char c : json) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << json;
}

// The page stands alone: no script, nothing fetched from elsewhere, the
// names as text, never as markup.
TEST(StatusHtml, StandaloneAndEscaped) {
  const StatusSnapshot s = hostile_rows(20);
  const std::string page = status_html(s, true, 0);
  for (const char* banned : {"<script", "http:", "https:", "src=", "<link", "@import", "url("}) {
    EXPECT_EQ(page.find(banned), std::string::npos) << banned;
  }
  EXPECT_NE(page.find("\xC3\x84ke \xC3\x96sten &lt;b&gt;&amp;&quot;1&quot;"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  // The rows file is the page's table, whole.
  const std::string rows = status_html_rows(s, true, 0);
  EXPECT_NE(page.find(rows), std::string::npos);
  EXPECT_EQ(rows.find("<html"), std::string::npos);
  // Nicks only: no name anywhere.
  EXPECT_EQ(status_html(s, false, 0).find("sten &lt;b&gt;"), std::string::npos);
  EXPECT_EQ(html_rows_path("/www/who.html"), "/www/who-rows.html");
  EXPECT_EQ(html_rows_path("/www/who"), "/www/who-rows.html");
}

// Each cell of the table is in the colour its element has on the main
// screen in the scheme asked for, on black: the node and the run mark as the
// node number, name and nick alike, " Local " and the speed each their own,
// the activity and the time as the activity.
TEST(StatusHtml, CellsInTheColoursOfTheScheme) {
  StatusSnapshot s;
  StatusRow local;
  local.node = 1;
  local.state = RunState::Running;
  local.activity = 7;
  local.activity_text = "Reading";
  local.name = "SYSOP";
  local.nick = "op";
  local.since = 1703441109;
  StatusRow remote = local;
  remote.node = 2;
  remote.speed = 33600;
  s.rows = {local, remote};
  struct Case {
    int scheme;
    const char* number;
    const char* name;
    const char* local;
    const char* speed;
    const char* activity;
  };
  const Case cases[] = {
      {0, "#ffff55", "#ffffff", "#55ffff", "#ff5555", "#55ffff"},
      {1, "#ffff55", "#ffffff", "#00aaaa", "#55ffff", "#ffffff"},
      {2, "#ff5555", "#ffff55", "#aa00aa", "#aa00aa", "#00aaaa"},
      {3, "#aaaaaa", "#ffffff", "#aaaaaa", "#aaaaaa", "#aaaaaa"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want;
    for (const char* speed : {c.local, c.speed}) {
      for (const char* fg : {c.number, c.name, c.name, speed, c.activity, c.activity, c.number}) {
        want.push_back(std::string("color:") + fg + ";background:#000000");
      }
    }
    const std::string rows = status_html_rows(s, true, c.scheme);
    std::vector<std::string> styles;
    for (std::size_t at = rows.find("style=\""); at != std::string::npos; at = rows.find("style=\"", at)) {
      at += 7;
      styles.push_back(rows.substr(at, rows.find('"', at) - at));
    }
    EXPECT_EQ(styles, want) << "scheme " << c.scheme << "\n" << rows;
  }
}

// Killed at any instant while it rewrites the file, a writer leaves the old
// file or the new one whole, never a part: each trial kills a process that
// rewrites the JSON in turns of two texts, at a random moment.
TEST(StatusJson, ReplacedWholeUnderAKill) {
  TempDir tmp;
  const std::string path = tmp.file("who.json");
  const std::string a = status_json(hostile_rows(43), true);
  const std::string b = status_json(hostile_rows(20), false);
  ASSERT_TRUE(platform::replace_file(path, path + ".tmp", a, platform::Mode::Binary));
  std::mt19937 rng(31);
  for (int trial = 0; trial < 30; ++trial) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (int i = 0;; ++i) platform::replace_file(path, path + ".tmp", i % 2 == 0 ? b : a, platform::Mode::Binary);
    }
    ::usleep(std::uniform_int_distribution<unsigned>(0, 20000)(rng));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string now = read_file(path);
    ASSERT_TRUE(now == a || now == b) << "trial " << trial << ": a file of " << now.size() << " bytes";
  }
}

// The metrics file passes promtool's check.
TEST(Metrics, PromtoolChecksThem) {
  if (!have_program("promtool")) {
    GTEST_SKIP() << "no promtool on this machine (Debian package prometheus): the metrics cannot be checked";
  }
  TempDir tmp;
  MetricsSnapshot m;
  m.nodes_by_state = {1, 2, 17};
  m.callers = 5;
  m.calls_recorded = 12;
  m.calls_in_database = 20000;
  for (int n = 1; n <= 20; ++n) m.nodes.push_back(n);
  m.restarts[3] = 4;
  m.failed_starts[3] = 1;
  m.messages_sent = 9;
  m.messages_taken = 2;
  m.cpu_seconds = 1.25;
  m.scan_age_seconds = 0.4;
  const std::string text = metrics_text(m);
  write_file(tmp.file("tarn.prom"), text);
  std::string out;
  EXPECT_EQ(run_shell("promtool check metrics < " + tmp.file("tarn.prom"), out), 0) << out;
  EXPECT_EQ(out, "") << "promtool finds fault with:\n" << out;
  for (const char* line : {"tarn_nodes{state=\"running\"} 17\n", "tarn_callers_online 5\n",
                           "tarn_calls_recorded_total 12\n", "tarn_calls_in_database 20000\n",
                           "tarn_node_restarts_total{node=\"3\"} 4\n", "tarn_node_failed_starts_total{node=\"3\"} 1\n",
                           "tarn_node_restarts_total{node=\"20\"} 0\n", "tarn_messages_sent_total 9\n",
                           "tarn_messages_taken_total 2\n", "tarn_cpu_seconds_total 1.250\n",
                           "tarn_last_scan_age_seconds 0.400\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tarn
