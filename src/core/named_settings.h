// The settings after the seventeenth line of tarn.cfg: lines of the form
// `name = value` with a known name. Each is off (or at its default) when the
// file does not name it, so a tarn.cfg without them works as before.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarn {

struct NamedSettings {
  std::string alert_command;        // run at an alert; empty: none
  std::int32_t alert_restarts = 3;  // restarts of a node within an hour that are still no alert
  std::int32_t alert_free_mb = 0;   // MB free below which an alert is raised; 0: never
  std::int32_t alert_quiet = 15;    // minutes between two alerts of one kind for one node
  std::int32_t syslog = 0;          // 1: alerts and node events go to syslog(3) too
  std::string status_json;          // who is on line, as JSON; empty: not written
  std::string status_html;          // the same as a web page (and PATH.part, its rows); empty: not written
  std::int32_t status_names = 1;    // 0: the status files give nicks only
  std::string metrics_file;         // Prometheus textfile; empty: not written
};

inline constexpr int kNamedSettingCount = 9;
inline constexpr std::array<const char*, kNamedSettingCount> kNamedSettingNames = {
    "alert_command", "alert_restarts", "alert_free_mb", "alert_quiet", "syslog",
    "status_json",   "status_html",    "status_names",  "metrics_file"};

// Where a named setting came from, for tarn --check.
struct NamedSettingSource {
  int line = 0;  // line of tarn.cfg, from 1; 0 when the file does not name it
  std::string raw;
  std::vector<std::string> notes;
};

struct NamedSources {
  std::array<NamedSettingSource, kNamedSettingCount> settings;
  // Lines of the form `name = value` whose name is none of the above.
  std::vector<std::string> warnings;
};

// Reads the named settings from `text` at `from` (just after the
// seventeenth setting line), whose first line is line `first_line` of the
// file. Lines that are not `name = value` are passed over; an unknown name
// is a warning, a value out of range keeps the default with a note.
void parse_named_settings(const std::string& text, std::size_t from, int first_line, NamedSettings& out,
                          NamedSources* sources);

// Whether any differs from its default: a tarn.cfg that names none shows
// nothing of them, on the settings screen as in --check.
bool any_named(const NamedSettings& s);
bool any_named(const NamedSources& src);

// The value in force as --check and the settings screen show it.
std::string named_setting_text(const NamedSettings& s, int index);

}  // namespace tarn
