// The one-console lock: one Tarn/2 per BBS.
#pragma once

#include <string>

#include "core/state.h"
#include "platform/instance_lock.h"

namespace tarn {

// The file of the one-console lock, in the BBS's node directory.
inline constexpr const char* kConsoleLockName = "tarncon.lck";
std::string console_lock_path(const BbbsConfig& bbbs);

// Takes the lock a console holds while it watches a BBS: a lock on
// tarncon.lck in the BBS's node directory, so that every console of that
// BBS, whatever path, mount or namespace it reaches the files through, meets
// the same lock. Empty when taken; otherwise the line that refuses the
// start: another console named by its process ID, or why the lock could
// not be taken.
std::string take_console_lock(const BbbsConfig& bbbs, platform::InstanceLock& lock);

}  // namespace tarn
