// The BBS bulletin viewer (b, B): a bulletin file paged through "--more--".
// Main thread only.
#pragma once

#include <string>

#include "core/state.h"

namespace tarn {

// The path of bulletin `number` in `language` (0: no suffix).
std::string bulletin_path(const BbbsConfig& bbbs, int language, int number);

// The b and B keys.
void show_bulletin(System& sys);

}  // namespace tarn
