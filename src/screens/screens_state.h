// What the screens keep between their calls. One per System, owned by the
// application (app/feature_states.h), which sets System::screens.
#pragma once

#include <cassert>
#include <cstdint>

#include "core/state.h"

namespace tarn {

struct ScreensState {
  // Index of the user record whose sheet was shown last; + and - step from
  // it. Main thread only, changed only by the user sheet.
  std::int32_t current_user = 0;
};

// The System's screens state, which the application has set.
inline ScreensState& screens_state(System& sys) {
  assert(sys.screens != nullptr && "no screens state wired into the System");
  return *sys.screens;
}

}  // namespace tarn
