// What the last-callers bookkeeping keeps between its calls: what the user
// file said of each node's caller at login. One per System, owned by the
// application (app/feature_states.h), which sets System::lastcallers.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <string>

#include "core/state.h"

namespace tarn {

// What the user file said of the caller at login.
struct LoginSnapshot {
  std::string address;  // at most 28 characters
  std::string city;     // at most 28 characters
  std::uint32_t login_time = 0;
  std::uint16_t msgs_left = 0;
  std::uint32_t msgs_read = 0;
  std::uint32_t msgs_grabbed = 0;
  std::uint16_t uploads = 0;
  std::uint16_t downloads = 0;
  std::uint32_t kbytes_up = 0;
  std::uint32_t kbytes_down = 0;
};

struct LastCallersState {
  // Per node, its caller's snapshot taken at login.
  std::array<LoginSnapshot, kNodeSlots> snapshots{};
};

// The System's last-callers state, which the application has set.
inline LastCallersState& lastcallers_state(System& sys) {
  assert(sys.lastcallers != nullptr && "no last-callers state wired into the System");
  return *sys.lastcallers;
}

}  // namespace tarn
