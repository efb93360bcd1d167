// The tip sender: every tip_interval seconds the next line of tarntips.txt
// goes to every user on line who has not switched tips off.
#pragma once

#include <functional>
#include <string>

#include "core/state.h"

namespace tarn {

std::string tips_file_path(const Config& cfg);

// Characters of a tips line that are sent.
inline constexpr std::size_t kTipChars = 79;

// Reads the line at the tip index and sends it to every chosen node. False
// when no line was taken: the file is missing, or its end came first (the
// index then starts again at 0).
bool send_next_tip(System& sys);

// The thread's loop: pause(ms) waits and says true when the thread must
// stop. With an interval of 0 the tips follow each other without pause, but
// a round that took no line waits a second before the next. A negative
// interval sends nothing: the loop returns at once.
void run_tip_sender(System& sys, const std::function<bool(int)>& pause);

// Thread body.
void tip_thread(System& sys);

}  // namespace tarn
