// tarn --check: the configuration as a start would read it, explained.
#pragma once

#include <cstdio>
#include <string>

#include "core/state.h"
#include "platform/instance_lock.h"

namespace tarn {

// Takes the lock a console holds while it watches the BBS of its tarn.cfg,
// keyed to the BBS itself (the real path of bbs_dir), so that two tarn.cfg
// files naming one BBS still make one console. Empty when taken; otherwise
// the line that refuses the start: another console named by its process ID,
// or why the lock could not be taken.
std::string take_console_lock(const Config& cfg, platform::InstanceLock& lock);

// Reads tarn.cfg, the BBS configuration and tarnext.cfg as a start does,
// without waiting for a key, and prints every setting with its line in
// tarn.cfg, its value in force and what was corrected or looks wrong, then
// the node count, the BBS directories and each node's start command. Returns
// the exit status: 0 when a start would succeed, 1 when it would not.
int run_check(std::FILE* out);

// A fatal start message without its key-wait request, for output that is
// not followed by a key wait.
std::string without_key_wait(const std::string& message);

}  // namespace tarn
