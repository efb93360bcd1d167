// Node messages typed at the console (keys s and S).
#pragma once

#include <string>

#include "core/state.h"

namespace tarn {

// The line that follows every console message: "(This message was sent
// from Tarn/2 " with the version, a blank, a credit and ")", within one
// record.
std::string console_message_footer();

// Keys s (the active node) and S (the node asked for): asks for the text and
// sends it to the user on that node, followed by the footer. Called with the screen lock
// held; gives it up while the two sends run and returns with it held.
void send_console_message(System& sys, int node);

}  // namespace tarn
