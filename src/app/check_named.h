// The part of tarn --check about the settings after the seventeenth line.
#pragma once

#include <cstdio>

#include "core/config.h"

namespace tarn {

// Each named setting with its line and the value in force, the notes under
// it, then the lines that named no known setting; nothing when tarn.cfg
// names none and has no such line.
void print_named_settings(std::FILE* out, const Config& c, const ConfigSources& src);

}  // namespace tarn
