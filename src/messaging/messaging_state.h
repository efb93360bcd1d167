// What messaging keeps between its calls: the take lock and the removal a
// take could not make, the callers' messages kept for the sysop, the next
// tip and the links already reported. One per System, owned by the
// application (app/feature_states.h), which sets System::messaging.
#pragma once

#include <cassert>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/state.h"
#include "platform/file.h"

namespace tarn {

// A caller's message that the node person kept for the sysop.
struct KeptMessage {
  int node = 0;
  std::string name;  // the caller's login_name when it came
  std::string text;
  bool operator==(const KeptMessage&) const = default;
};
inline constexpr std::size_t kMaxKeptMessages = 50;

struct MessagingState {
  // Serialises the takes from node message files within the process. Taken
  // before screen_lock, never while it is held.
  std::mutex take_lock;
  // A message record delivered by a take whose removal could not be made
  // (the file was busy): its file, the file's stamp when the record was read
  // and the record's bytes, so that the next take from a file still so
  // removes it instead of delivering it again. Under take_lock.
  std::string undone_removal_path;
  platform::FileStamp undone_removal_stamp;
  std::string undone_removal;
  // Callers' messages to the own node that the node person did not take as
  // commands, oldest first, until "~" shows them; beyond kMaxKeptMessages
  // the oldest go (kept_dropped counts them: they are in the log alone).
  // Changed only with screen_lock held.
  std::deque<KeptMessage> kept_messages;
  int kept_dropped = 0;
  // Line of the tips file to send next. Tip sender only.
  int tip_index = 0;
  // Files at whose name a link was refused and reported (see
  // report_refused_link), so each is reported once. Changed only with
  // screen_lock held.
  std::vector<std::string> links_reported;
};

// The System's messaging state, which the application has set.
inline MessagingState& messaging_state(System& sys) {
  assert(sys.messaging != nullptr && "no messaging state wired into the System");
  return *sys.messaging;
}

}  // namespace tarn
