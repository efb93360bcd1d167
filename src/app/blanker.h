// The screen blanker: black after saver_timeout seconds without a key,
// until a key, which is consumed.
#pragma once

#include <cstdint>

#include "core/main_state.h"
#include "core/state.h"

namespace tarn {

// Whether the blanker runs at all: saver_timeout above 0 (0 and negative
// never blank).
bool blanks(const System& sys);
// Ticks without a key after which the blanker runs.
std::int64_t blank_ticks(const System& sys);
// The blanker check that follows every key command, with the lock held.
void blanker_check(System& sys, MainState& ms);

}  // namespace tarn
