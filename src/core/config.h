// Reading tarn.cfg and the BBS's binary configuration files.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/state.h"

namespace tarn {

// A fatal start-up error: the message to print, where, and whether a key wait
// follows before the process ends (with exit status 0).
struct ConfigError {
  bool failed = false;
  bool to_stderr = false;
  bool key_wait = false;
  std::string message;
  std::string file;  // the file the message is about
  bool settings_read = false;  // tarn.cfg was read and trusted: its settings can be shown
};

inline constexpr int kSettingCount = 17;
// The names of the settings of tarn.cfg, in file order.
inline constexpr std::array<const char*, kSettingCount> kSettingNames = {
    "bbs_dir",     "log_file",    "saver_timeout", "node_rate",    "screen_rate", "lc_entries",
    "lc_per_node", "language",    "color_scheme",  "own_node",     "tip_interval", "tips_local",
    "restart_delay", "restart_mode", "lcb_entries", "lcb_local",   "lcb_file"};

// Where a setting came from and what reading it changed, for tarn --check.
struct SettingSource {
  int line = 0;                    // line in tarn.cfg, from 1; 0 when the file has no line for it
  std::string raw;                 // the value as written
  std::vector<std::string> notes;  // corrections made and mistakes seen
  std::string refusal;             // why a start refuses this number line; empty when it does not
};

struct ConfigSources {
  std::string path;  // the tarn.cfg that was read
  std::array<SettingSource, kSettingCount> settings;
  int setting_lines = 0;  // setting lines found, at most 17
  NamedSources named;     // the `name = value` settings after them
};

// Finds and reads tarn.cfg, then bbbscfg4.000 and one bbbscfg4.NNN per node;
// `sleep` makes the pauses between attempts at a busy BBS file. On failure
// `Config`/`BbbsConfig` are partly filled and the error says what to print;
// `sources`, when given, is told where each setting came from.
ConfigError load_config(Config& cfg, BbbsConfig& bbbs, const platform::SleepFn& sleep,
                        ConfigSources* sources = nullptr);

// The positional settings of a tarn.cfg text (already in memory, CR LF
// translated), with the range corrections applied; `sources`, when given,
// says where each came from, what was corrected and which number lines a
// start refuses.
Config parse_tarn_cfg(const std::string& text, ConfigSources* sources = nullptr);

// What number setting `line` (3 to 16) means with the value in force, in a
// few words ("a tip every 10 seconds").
std::string number_meaning(const Config& c, int line);

// The message that refuses the start over the number lines `sources` marks
// as refused (each named with its line, what it holds and what a start
// would make of it); empty when there are none.
std::string refused_numbers_message(const Config& c, const ConfigSources& sources);

// Reads the type-length-data records of one configuration file: node 0 the
// system file's records, node N the records of N's node file (type 0x0008).
// Returns false when it cannot be opened in five attempts, 200 ms apart.
bool read_bbbs_file(const std::string& path, BbbsConfig& bbbs, int node, const platform::SleepFn& sleep);

}  // namespace tarn
