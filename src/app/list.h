// tarn --list: the node table once, for scripts and monitoring.
#pragma once

#include <cstdio>

namespace tarn {

// Reads the configuration and the node table as one scan would, changing
// nothing, and prints one line per node (number, name, nick, speed with its
// mark, activity, run state; tab-separated UTF-8) or, with `json`, an array
// of objects with those fields. Returns the exit status: 1 when the
// configuration or the node status file cannot be read.
int run_list(std::FILE* out, bool json);

}  // namespace tarn
