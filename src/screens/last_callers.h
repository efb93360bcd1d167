// The last-callers screen: recent calls from tarnlcu.dat, newest first, for
// all nodes or one node, in console colours, paged through "--more--".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/state.h"
#include "formats/last_caller.h"

namespace tarn {

// The argument of show_last_callers that lists every node.
inline constexpr int kAllNodes = -2;

// Keys a, A (kAllNodes), n (the active node) and N (the node asked for): the calls
// newest first, every one for kAllNodes, for a node its calls until
// lc_per_node of them are shown (tested after every record, shown or not).
// Reads one page at a time and lets tarnlcu.dat go during each "--more--".
// Called with the screen lock held; the pager gives it up while the
// operator reads.
void show_last_callers(System& sys, int n);

}  // namespace tarn
