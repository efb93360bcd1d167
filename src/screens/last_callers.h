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

// The calls the screen lists for n, newest first: every record for kAllNodes;
// for a node its records until lc_per_node of them are taken (tested after
// every record, taken or not). The file is open only while it is read.
// Nothing when tarnlcu.dat cannot be opened in five attempts.
std::optional<std::vector<LastCallerRecord>> read_last_callers(System& sys, int n);

// Keys a, A (kAllNodes), n (a node) and N (-1: asks for the node). Called with
// the screen lock held; the pager gives it up while the operator reads.
void show_last_callers(System& sys, int n);

}  // namespace tarn
