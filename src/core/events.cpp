/*
 * Turns something that happened into an Event and hands it to the single sink held in System, on
 * the calling thread and before the call returns. A failed start takes the same path under its own
 * kind.
 */
#include "core/events.h"

#include <array>
#include <utility>

#include "core/state.h"
#include "platform/time.h"

namespace tarn {
namespace {

// Indexed by EventKind, so the order must match the enum: NodeDown is 2 and gives
// "node_down_restarting", NodeLeftDown is 3 and gives "node_down". kCount has no entry and must
// not be looked up.
constexpr std::array<const char*, static_cast<std::size_t>(EventKind::kCount)> kNames = {
    "node_running", "node_not_running", "node_down_restarting", "node_down", "node_restarted",
    "node_started", "start_failed",     "low_space",            "write_failed", "console_started",
    "console_ended", "call_recorded",   "message_sent",         "message_taken", "scan",
    "full_scan"};

}  // namespace

const char* event_name(EventKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

void report_event(System& sys, EventKind kind, int node, std::string text) {
  if (!sys.event_sink) return;
  Event e;
  e.kind = kind;
  e.node = node;
  e.text = std::move(text);
  e.time = sys.now ? sys.now() : platform::now_seconds();
  sys.event_sink(e);
}

}  // namespace tarn

namespace tarn {

void report_start_failed(System& sys, int node, std::string line) {
  report_event(sys, EventKind::StartFailed, node, std::move(line));
}

}  // namespace tarn
