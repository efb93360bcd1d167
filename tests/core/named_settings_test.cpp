/*
 * Checks how the name = value lines that follow the seventeen positional settings of a tarn.cfg
 * text are read. A table pairs such trailing lines with a check, and one loop puts the same
 * positional block before each, parses the whole and hands the check both the values and their
 * sources: line numbers, notes and warnings. The loop then confirms that the positional settings
 * came through unchanged. A second test covers a text too short to reach the named part.
 */
#include "core/named_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/config.h"

namespace tarn {
namespace {

// Seventeen positional lines (a comment among them) before the named ones.
std::string positional() {
  std::string t = "/bbs/\n-\n# a comment\n";
  for (int i = 3; i <= 16; ++i) t += "1\n";
  return t + "/bbs/lcb.ans\n";
}

struct NamedCase {
  const char* what;
  std::string after;  // the lines after the seventeenth
  // Returns void, as the ASSERT_ macros need; a failed one leaves only this check, and the loop
  // goes on.
  std::function<void(const NamedSettings&, const NamedSources&)> check;
};

TEST(NamedSettings, Cases) {
  const NamedCase cases[] = {
      {"none: the defaults, no warning", "",
       [](const NamedSettings& s, const NamedSources& src) {
         EXPECT_EQ(s.alert_command, "");
         EXPECT_EQ(s.alert_restarts, 3);
         EXPECT_EQ(s.alert_free_mb, 0);
         EXPECT_EQ(s.alert_quiet, 15);
         EXPECT_EQ(s.syslog, 0);
         EXPECT_EQ(s.status_names, 1);
         EXPECT_EQ(s.metrics_file, "");
         EXPECT_TRUE(src.warnings.empty());
         EXPECT_EQ(src.settings[0].line, 0);
       }},
      {"every name, blanks around = and the value", 
       "alert_command = mail -s \"tarn alert\" sysop  \nalert_restarts=5\nalert_free_mb =\t200\n"
       "alert_quiet = 0\nsyslog = 1\nstatus_json = /www/who.json\nstatus_html = /www/who.html\n"
       "status_names = 0\nmetrics_file = /var/lib/prom/tarn.prom\r\n",
       [](const NamedSettings& s, const NamedSources& src) {
         EXPECT_EQ(s.alert_command, "mail -s \"tarn alert\" sysop");
         // The numbers here all differ from their defaults, so a line that was not read would
         // show.
         EXPECT_EQ(s.alert_restarts, 5);
         EXPECT_EQ(s.alert_free_mb, 200);
         EXPECT_EQ(s.alert_quiet, 0);
         EXPECT_EQ(s.syslog, 1);
         EXPECT_EQ(s.status_json, "/www/who.json");
         EXPECT_EQ(s.status_html, "/www/who.html");
         EXPECT_EQ(s.status_names, 0);
         // The CR before the newline is not part of the value.
         EXPECT_EQ(s.metrics_file, "/var/lib/prom/tarn.prom");
         EXPECT_EQ(src.settings[0].line, 19);  // 17 settings and a comment before it
         EXPECT_EQ(src.settings[8].line, 27);
         EXPECT_TRUE(src.warnings.empty());
       }},
      {"an unknown name warns with its line; other lines stay ignored",
       "30 lines of old notes\n# syslog = 1\n syslog = 1\nsylog = 1\nSyslog = 1\nsyslog: 1\n",
       [](const NamedSettings& s, const NamedSources& src) {
         EXPECT_EQ(s.syslog, 0);
         ASSERT_EQ(src.warnings.size(), 1u);
         EXPECT_EQ(src.warnings[0], "line 22: unknown setting \"sylog\": ignored");
       }},
      {"values out of range or not numbers keep the default, with a note",
       "alert_restarts = -1\nsyslog = 2\nstatus_names = yes\nalert_quiet = 10 minutes\n",
       [](const NamedSettings& s, const NamedSources& src) {
         EXPECT_EQ(s.alert_restarts, 3);
         EXPECT_EQ(s.syslog, 0);
         EXPECT_EQ(s.status_names, 1);
         // The leading 10 is not taken: the whole value must be a number.
         EXPECT_EQ(s.alert_quiet, 15);
         ASSERT_EQ(src.settings[1].notes.size(), 1u);
         EXPECT_EQ(src.settings[1].notes[0], "-1 is below 0: 3 is used");
         EXPECT_EQ(src.settings[4].notes[0], "2 is outside 0 to 1: 0 is used");
         EXPECT_EQ(src.settings[7].notes[0], "not a whole number: 1 is used");
         EXPECT_EQ(src.settings[3].notes[0], "not a whole number: 15 is used");
       }},
      {"a name given twice: the later value, and a warning",
       "alert_quiet = 5\nalert_quiet = 7\n",
       [](const NamedSettings& s, const NamedSources& src) {
         EXPECT_EQ(s.alert_quiet, 7);
         EXPECT_EQ(src.settings[3].line, 20);
         ASSERT_EQ(src.warnings.size(), 1u);
         EXPECT_NE(src.warnings[0].find("line 20: alert_quiet named again (first on line 19)"), std::string::npos);
       }},
      {"a path cut at its width", "status_json = /" + std::string(300, 'a') + "\n",
       [](const NamedSettings& s, const NamedSources& src) {
         // The value given has 301 characters, the slash and 300 letters.
         EXPECT_EQ(s.status_json.size(), 263u);
         EXPECT_EQ(src.settings[5].notes.at(0), "cut at its width of 263 characters");
       }},
  };
  for (const NamedCase& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigSources src;
    const Config cfg = parse_tarn_cfg(positional() + c.after, &src);
    c.check(cfg.named, src.named);
    // The positional settings are read as before.
    EXPECT_EQ(cfg.lcb_file, "/bbs/lcb.ans");
    EXPECT_EQ(cfg.restart_mode, 1);
  }
}

// Named lines inside the first seventeen are positional values, not names.
TEST(NamedSettings, OnlyAfterTheSeventeenthLine) {
  ConfigSources src;
  const Config cfg = parse_tarn_cfg("syslog = 1\n-\n", &src);
  EXPECT_EQ(cfg.named.syslog, 0);
  // The first line is the first positional setting, whatever it looks like.
  EXPECT_EQ(cfg.bbs_dir, "syslog = 1");
}

}  // namespace
}  // namespace tarn
