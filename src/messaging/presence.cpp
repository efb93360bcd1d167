#include "messaging/presence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "console/console.h"
#include "console/prompts.h"
#include "messaging/messaging_state.h"
#include "messaging/node_messages.h"
#include "formats/node_status.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace tarn {
namespace {

using platform::Access;
using platform::File;
using platform::Mode;
using platform::Share;

// Code page 850: 0x84 is a-umlaut, 0x94 o-umlaut.
constexpr const char* kFromLine = "Linjalta %d: ";
constexpr const char* kReadTrouble = "Apua, jotain h\x84iri\x94it\x84 nodeviestien lukemisessa!";
constexpr const char* kNoIncoming = "Ei saapuvia nodeviestej\x84.";
// While the node person takes a message (its answers may wait on a node
// file the BBS holds) the console does not wait for it.
constexpr const char* kTakeUnderWayText = "The node person is taking a message just now: try ~ again in a moment.";
constexpr const char* kKeptDropped = "%d earlier messages to the node person are in the activity log only.";

int write_presence(System& sys, bool on_line) {
  const int node = sys.config.own_node;
  if (node == -1) return kPresenceDone;
  File f;
  if (!open_retry(sys, f, sys.bbbs.node_status_path, Access::ReadWrite, Share::DenyNone, Mode::Binary)) {
    if (f.link_refused()) report_refused_link(sys, sys.bbbs.node_status_path);
    return kNoStatusFile;
  }
  const std::int64_t at = static_cast<std::int64_t>(node - 1) * static_cast<std::int64_t>(kNodeStatusSize);
  // A file without the own node's record is left as it is, never extended.
  if (node < 1 || f.size() < at + static_cast<std::int64_t>(kNodeStatusSize)) return kPresenceDone;
  unsigned char rec[kNodeStatusSize];
  encode_presence_record(on_line, sys.now(), rec);
  if (!f.seek(at) || !f.write(rec, sizeof rec)) return kPresenceNotWritten;
  return kPresenceDone;
}

}  // namespace

void encode_presence_record(bool on_line, std::time_t now, unsigned char* rec) {
  NodeStatus status;
  if (on_line) {
    const std::tm tm = platform::local_time(now);
    status.activity = 1;
    status.login_time = static_cast<std::uint16_t>(tm.tm_hour * 256 + tm.tm_min);
  }
  status.nick = kPresenceNick;
  status.user_name = std::string(program_version) + " " + kPresenceCredit;
  encode_node_status(status, rec);
}

namespace {

// What emergency_unregister writes, set up before it can run.
char g_emergency_path[4096];
unsigned char g_emergency_record[kNodeStatusSize];
off_t g_emergency_at = 0;
std::atomic<bool> g_emergency_armed{false};

}  // namespace

void arm_emergency_unregister(const System& sys) {
  g_emergency_armed.store(false);
  const int node = sys.config.own_node;
  const std::string& path = sys.bbbs.node_status_path;
  if (node < 1 || path.empty() || path.size() >= sizeof g_emergency_path) return;
  std::memcpy(g_emergency_path, path.c_str(), path.size() + 1);
  encode_presence_record(false, 0, g_emergency_record);
  g_emergency_at = static_cast<off_t>(node - 1) * static_cast<off_t>(kNodeStatusSize);
  g_emergency_armed.store(true);
}

void emergency_unregister() {
  if (!g_emergency_armed.load()) return;
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from hanging on a pipe
  // without a reader. Without O_CREAT a missing file stays missing.
  const int fd = ::open(g_emergency_path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  const auto end = g_emergency_at + static_cast<off_t>(sizeof g_emergency_record);
  // Only a regular file that already holds the whole record is written, so the write never extends
  // it.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= end) {
    const ssize_t w = ::pwrite(fd, g_emergency_record, sizeof g_emergency_record, g_emergency_at);
    (void)w;
  }
  ::close(fd);
}

int register_own_node(System& sys) { return write_presence(sys, true); }

int unregister_own_node(System& sys) { return write_presence(sys, false); }

namespace {

// The callers' messages that the node person kept since the last "~", each
// in its window until a key. Taken out of the keeping first: what comes in
// while they are read waits for the next "~".
void show_kept_messages(System& sys) {
  console::Console& con = *sys.console;
  std::deque<KeptMessage> kept;
  kept.swap(messaging_state(sys).kept_messages);
  const int dropped = std::exchange(messaging_state(sys).kept_dropped, 0);
  if (dropped > 0) console::show_message(con, platform::format(kKeptDropped, dropped));
  for (const KeptMessage& m : kept) {
    const std::string from = platform::format(m.name.empty() ? kFromLine : "Linjalta %d (", m.node);
    console::show_message(con, from, m.name.empty() ? m.text : m.name + "): " + m.text);
  }
}

}  // namespace

void show_incoming_message(System& sys) {
  assert(sys.screen_lock.held_by_me());
  console::Console& con = *sys.console;
  if (!messaging_state(sys).kept_messages.empty() || messaging_state(sys).kept_dropped > 0) {
    show_kept_messages(sys);
    return;
  }
  for (;;) {
    // The message is on the terminal before it is removed from the file;
    // the key is waited for after that.
    bool dropped = false;
    console::MessageWindow shown{-1, 0, 0};
    const auto show = [&](const NodeMessage& m) {
      dropped = starts_with_control(m.text);
      if (dropped) return;
      std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
      const std::string from = platform::format(kFromLine, static_cast<int>(m.from_node));
      shown = console::open_message(con, from, m.text);
      con.refresh();
    };
    const TakeResult result = [&] {
      const platform::ScreenLockGap gap(sys.screen_lock);
      return take_node_message(sys, sys.config.own_node, show, TakeWait::kNoWait);
    }();
    if (result == kMessageTaken) {
      if (dropped) continue;
      console::close_message(con, shown);
      return;
    }
    if (result == kTakeUnderWay) {
      console::show_message(con, kTakeUnderWayText);
      return;
    }
    console::show_message(con, result == kNoMessageFile ? kReadTrouble : kNoIncoming);
    return;
  }
}

}  // namespace tarn
