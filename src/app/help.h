// What tarn --help prints.
#pragma once

#include <cstdio>

namespace tarn {

// The options, the files read and written, the keys of the main screen (from
// the key dispatch table) and the exit statuses.
void print_help(std::FILE* out);

}  // namespace tarn
