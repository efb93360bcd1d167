#include "messaging/tips.h"

#include <cassert>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/messaging_state.h"
#include "messaging/node_messages.h"
#include "messaging/node_person.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace tarn {
namespace {

using platform::Access;
using platform::File;
using platform::Mode;
using platform::Share;

// The pause after a round that sent nothing, when the interval is 0.
constexpr int kIdleRoundMs = 1000;

bool is_line_end(int c) { return c == '\n' || c == '\r'; }

// Reads line `index` of the tips file (its first kTipChars characters).
// False when the end of the file comes before any of it.
bool read_tip(File& f, int index, std::string& line) {
  for (int count = 0; count < index;) {
    const int c = f.get();
    if (c < 0) return false;
    if (is_line_end(c)) ++count;
  }
  int c = f.get();
  if (c < 0) return false;
  // A last line without a line end is a tip like the others; a longer line
  // is cut (the file is read afresh for every tip, so its rest is not
  // skipped).
  for (; c >= 0 && !is_line_end(c) && line.size() < kTipChars; c = f.get()) line.push_back(static_cast<char>(c));
  return true;
}

// Whether node n gets the tip; `no_tips` is the no-tips list, read once for
// the round. Needs the screen lock.
bool gets_tip(const System& sys, int n, int own, const std::vector<std::string>& no_tips) {
  assert(sys.screen_lock.held_by_me());
  const NodeState& node = sys.nodes[static_cast<std::size_t>(n)];
  if (n == own) return false;
  if (sys.config.tips_local != 1 && node.speed == 0) return false;
  if (node.logged_in != 1) return false;
  return !list_has_name(no_tips, node.login_name);
}

}  // namespace

std::string tips_file_path(const Config& cfg) { return cfg.config_dir + "tarntips.txt"; }

bool send_next_tip(System& sys) {
  std::string tips_path;
  std::string list_path;
  int own;
  {
    std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
    tips_path = tips_file_path(sys.config);
    list_path = no_tips_list_path(sys.config);
    own = sys.config.own_node;
  }
  std::string line;
  {
    File f;
    if (!f.open(tips_path, Access::Read, Share::DenyWrite, Mode::Text)) return false;
    if (!read_tip(f, messaging_state(sys).tip_index, line)) {
      messaging_state(sys).tip_index = 0;
      return false;
    }
  }
  ++messaging_state(sys).tip_index;
  // Read once for the round, and not while the screen lock is held.
  const std::vector<std::string> no_tips = read_list_file(list_path);

  const std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
  for (int n = 1; n <= watched_nodes(sys.bbbs); ++n) {
    if (!gets_tip(sys, n, own, no_tips)) continue;
    const platform::ScreenLockGap gap(sys.screen_lock);
    send_node_message(sys, n, line, kMessageKind);
  }
  return true;
}

void run_tip_sender(System& sys, const std::function<bool(int)>& pause) {
  int interval;
  {
    std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
    interval = sys.config.tip_interval;
    if (!tips_enabled(sys.config)) return;
  }
  const int interval_ms = interval <= 0 ? 0 : interval >= INT_MAX / 1000 ? INT_MAX : interval * 1000;
  for (;;) {
    if (pause(interval_ms)) return;
    if (!send_next_tip(sys) && interval_ms == 0 && pause(kIdleRoundMs)) return;
  }
}

void tip_thread(System& sys) {
  run_tip_sender(sys, [&sys](int ms) { return wait_for_stop(sys, ms); });
}

}  // namespace tarn
