// Reading tarn.cfg and the BBS's binary configuration files.
#pragma once

#include <string>

#include "core/state.h"

namespace tarn {

// A fatal start-up error: the message to print, where, and whether a key wait
// follows before the process ends (with exit status 0).
struct ConfigError {
  bool failed = false;
  bool to_stderr = false;
  bool key_wait = false;
  std::string message;
};

// Finds and reads tarn.cfg, then bbbscfg4.000 and one bbbscfg4.NNN per node;
// `sleep` makes the pauses between attempts at a busy BBS file. On failure
// `Config`/`BbbsConfig` are partly filled and the error says what to print.
ConfigError load_config(Config& cfg, BbbsConfig& bbbs, const platform::SleepFn& sleep);

// The positional settings of a tarn.cfg text (already in memory, CR LF
// translated), with the range corrections applied.
Config parse_tarn_cfg(const std::string& text);

// Reads the type-length-data records of one configuration file: node 0 the
// system file's records, node N the records of N's node file (type 0x0008).
// Returns false when it cannot be opened in five attempts, 200 ms apart.
bool read_bbbs_file(const std::string& path, BbbsConfig& bbbs, int node, const platform::SleepFn& sleep);

}  // namespace tarn
