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
};

struct ConfigSources {
  std::string path;  // the tarn.cfg that was read
  std::array<SettingSource, kSettingCount> settings;
  int setting_lines = 0;  // setting lines found, at most 17
};

// Finds and reads tarn.cfg, then bbbscfg4.000 and one bbbscfg4.NNN per node.
// On failure `Config`/`BbbsConfig` are partly filled and the error says what
// to print.
ConfigError load_config(Config& cfg, BbbsConfig& bbbs, ConfigSources* sources = nullptr);

// Reads one of the console's own configuration files: `name` in the current
// directory, else the result of the PATH search (stored in `found`), in text
// mode with deny-write sharing. False when neither can be opened.
bool read_config_text(const std::string& name, std::string& text, std::string& found);

// The positional settings of a tarn.cfg text (already in memory, CR LF
// translated), with the range corrections applied; `sources`, when given,
// says where each came from and what was corrected.
Config parse_tarn_cfg(const std::string& text, ConfigSources* sources = nullptr);

// Reads the type-length-data records of one configuration file. `node_file`
// selects the records of a node file (type 0x0008) instead of the system
// file's. Returns false when it cannot be opened in five attempts.
bool read_bbbs_file(const std::string& path, BbbsConfig& bbbs, int node);

}  // namespace tarn
