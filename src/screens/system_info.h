// The system information screen (keys i and I): runtime and kernel versions,
// the boot device, and the mounted file systems with their sizes.
#pragma once

#include "core/state.h"
#include "platform/system_info.h"

namespace tarn {

// Shows this machine. Main thread, screen lock held.
void show_system_info(System& sys);
// Shows `host` (what show_system_info reads from the machine).
void show_system_info(System& sys, const platform::HostInfo& host);

}  // namespace tarn
