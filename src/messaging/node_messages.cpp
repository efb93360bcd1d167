#include "messaging/node_messages.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "formats/activity_log.h"
#include "messaging/messaging_state.h"
#include "platform/file.h"
#include "platform/le.h"
#include "platform/thread.h"

namespace tarn {
namespace {

using platform::Access;
using platform::File;
using platform::Mode;
using platform::Share;

constexpr std::size_t kRecord = kNodeMessageSize;

// The own node, or else the first node number past every node of the BBS.
std::uint16_t sender_node(const System& sys) {
  if (sys.config.own_node != -1) return static_cast<std::uint16_t>(sys.config.own_node);
  return static_cast<std::uint16_t>(sys.bbbs.node_count + sys.bbbs.extra_nodes + 1);
}

}  // namespace

void report_refused_link(System& sys, const std::string& path) {
  // Not waited for long: an exit may come here while a key wait holds it.
  const platform::ScreenLockHold hold(sys.screen_lock, 20);
  if (!hold.held()) return;
  auto& said = messaging_state(sys).links_reported;
  if (std::find(said.begin(), said.end(), path) == said.end()) {
    said.push_back(path);
    const std::string text = path + " is a link! Tarn/2 does not write through it.";
    log_event(sys, text);
    notify_operator(sys, "ERROR: " + text);
  }
}

bool node_has_user(const System& sys, int node) {
  assert(sys.screen_lock.held_by_me());
  return node >= 1 && node <= watched_nodes(sys.bbbs) && sys.nodes[static_cast<std::size_t>(node)].user_present != 0;
}

bool starts_with_control(std::string_view text) {
  return (text.empty() ? 0 : static_cast<signed char>(text[0])) <= 31;
}

std::string node_message_path(const System& sys, int node) {
  return sys.bbbs.node_dir + "bbbsmsg." + std::to_string(node);
}

SendResult send_node_message(System& sys, int node, std::string_view text, std::uint16_t kind) {
  assert(!sys.screen_lock.held_by_me());
  text = text.substr(0, text.find('\0'));
  NodeMessage head;
  std::string path;
  {
    std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
    if (node == sys.config.own_node) return kMessageToOwnNode;
    if (!node_has_user(sys, node)) return kNoActiveUser;
    head.from_node = sender_node(sys);
    head.kind = kind;
    head.sender = kMessageSender;
    path = node_message_path(sys, node);
  }

  // Every record of the message in one block, so that one write puts them
  // all at the end of the file or none of them.
  const std::size_t pieces = text.empty() ? 1 : (text.size() + kMessagePiece - 1) / kMessagePiece;
  std::vector<unsigned char> block(pieces * kRecord);
  for (std::size_t i = 0; i < pieces; ++i) {
    head.text = std::string(text.substr(i * kMessagePiece, kMessagePiece));
    encode_node_message(head, block.data() + i * kRecord);
  }

  // The pauses between the attempts are made without the screen lock.
  File f;
  const bool opened = open_retry(sys, f, path, Access::Append, Share::DenyNone, Mode::Binary,
                                 platform::kMessageAppendRetry);
  if (!opened && f.link_refused()) report_refused_link(sys, path);
  std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
  if (!opened) return kMessageFileBusy;
  const bool written = f.append_whole(block.data(), block.size());
  f.close();
  if (written) report_event(sys, EventKind::MessageSent, node);
  return written ? kMessageSent : kMessageFileBusy;
}

namespace {

// Moves the records after the first one forward one place, oldest first,
// and shortens the file by one record. Until the move of record 1 the file
// is unchanged; after it every record not yet delivered is still in the
// file, the one being moved at worst twice. The size is looked at again
// before the cut: records that a writer which does not take the lock has
// appended meanwhile are moved as well, so the cut drops none of them (it
// can still lose one that lands between the last look and the cut itself,
// a window of two system calls). A trailing piece shorter than a record is
// dropped with the cut, which is synced: a power loss after the take then
// keeps the file without the record, instead of bringing back every record
// delivered since the last sync.
void remove_first_record(File& f) {
  std::int64_t records = f.size() / static_cast<std::int64_t>(kRecord);
  unsigned char moved[kRecord];
  std::int64_t k = 1;
  for (;;) {
    for (; k < records; ++k) {
      const std::int64_t from = k * static_cast<std::int64_t>(kRecord);
      // A stop half-way leaves one record twice and loses none.
      if (!f.seek(from) || !f.read_exact(moved, kRecord)) return;
      if (!f.seek(from - static_cast<std::int64_t>(kRecord)) || !f.write(moved, kRecord)) return;
    }
    const std::int64_t now = f.size() / static_cast<std::int64_t>(kRecord);
    if (now <= records) break;
    records = now;
  }
  if (records >= 1 && f.truncate((records - 1) * static_cast<std::int64_t>(kRecord))) f.sync();
}

}  // namespace

namespace {

// FNV-1a over the file's first `length` bytes: tells whether a file that
// grew still begins as it did.
bool hash_start(File& f, std::int64_t length, std::uint64_t& hash) {
  hash = 14695981039346656037ull;
  if (!f.seek(0)) return false;
  std::vector<unsigned char> buf(4096);  // on the heap: worker stacks are small
  for (std::int64_t left = length; left > 0;) {
    const std::size_t n = left < static_cast<std::int64_t>(buf.size()) ? static_cast<std::size_t>(left) : buf.size();
    if (!f.read_exact(buf.data(), n)) return false;
    for (std::size_t i = 0; i < n; ++i) hash = (hash ^ buf[i]) * 1099511628211ull;
    left -= static_cast<std::int64_t>(n);
  }
  return true;
}

// What a take saw of the file when it read the oldest record.
struct Seen {
  platform::FileStamp stamp;
  std::uint64_t hash = 0;  // of the file's first stamp.size bytes
  unsigned char first[kRecord];
};

bool read_first(File& f, Seen& seen) {
  seen.stamp = f.stamp();
  if (seen.stamp.size < static_cast<std::int64_t>(kRecord) || !hash_start(f, seen.stamp.size, seen.hash)) return false;
  return f.seek(0) && f.read_exact(seen.first, kRecord);
}

// Whether the oldest record of the file, opened again for the removal, is
// still the one delivered: the same file, unchanged or only grown at its
// end (the BBS appends meanwhile). A file of the old size that changed was
// emptied and written again, or edited: a record with the same bytes there
// may be a message sent again, and is left to be delivered.
bool still_first(File& f, const Seen& seen) {
  const platform::FileStamp now = f.stamp();
  if (now.id != seen.stamp.id || now.size < seen.stamp.size) return false;
  if (now != seen.stamp) {
    std::uint64_t hash = 0;
    if (now.size == seen.stamp.size || !hash_start(f, seen.stamp.size, hash) || hash != seen.hash) return false;
  }
  unsigned char now_first[kRecord];
  return f.seek(0) && f.read_exact(now_first, kRecord) && std::memcmp(seen.first, now_first, kRecord) == 0;
}

}  // namespace

TakeResult take_node_message(System& sys, int node, const DeliverMessage& deliver, TakeWait wait) {
  assert(!sys.screen_lock.held_by_me());
  MessagingState& state = messaging_state(sys);
  std::unique_lock<std::mutex> one_take(state.take_lock, std::defer_lock);
  if (wait == TakeWait::kNoWait) {
    if (!one_take.try_lock()) return kTakeUnderWay;
  } else {
    one_take.lock();
  }
  const platform::RetryPolicy policy =
      wait == TakeWait::kNoWait ? platform::RetryPolicy{1, 0, false} : platform::kBusyFileRetry;
  std::string path;
  {
    std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
    path = node_message_path(sys, node);
  }
  // A missing file is the common case: no retries for it.
  if (node < 0 || !platform::file_exists(path)) return kNoMessageFile;

  // The oldest record, read where it will be removed from (opened for
  // writing already, so that a file that cannot be rewritten is not
  // delivered again and again). The file is closed while the record is
  // delivered: the BBS's appends go on meanwhile.
  Seen seen;
  {
    File f;
    if (!open_retry(sys, f, path, Access::ReadWrite, Share::DenyReadWrite, Mode::Binary, policy)) {
      if (f.link_refused()) report_refused_link(sys, path);
      return kNoMessageFile;
    }
    if (!read_first(f, seen)) return kNoMessage;
    // The record an earlier take delivered but could not remove is removed
    // now, if the file is as that take saw it; after any change (an append,
    // the file emptied or made anew) it is delivered again, as a message
    // sent again with the same text must be. The record after it is the
    // oldest one waiting.
    const bool undone = state.undone_removal_path == path && state.undone_removal_stamp == seen.stamp &&
                        std::string_view(reinterpret_cast<const char*>(seen.first), kRecord) == state.undone_removal;
    state.undone_removal_path.clear();
    state.undone_removal_stamp = {};
    state.undone_removal.clear();
    if (undone) {
      remove_first_record(f);
      if (!read_first(f, seen)) return kNoMessage;
    }
  }

  // Delivered before it is removed: a kill from here on leaves it in the
  // file, to be delivered once more. A file too busy to be opened for the
  // removal is noted, and the next take removes the record.
  deliver(decode_node_message(seen.first));
  report_event(sys, EventKind::MessageTaken, node);

  File f;
  if (!open_retry(sys, f, path, Access::ReadWrite, Share::DenyReadWrite, Mode::Binary, policy)) {
    state.undone_removal_path = path;
    state.undone_removal_stamp = seen.stamp;
    state.undone_removal.assign(reinterpret_cast<const char*>(seen.first), kRecord);
    return kMessageTaken;
  }
  // Only the record delivered is removed: takes within the process wait for
  // each other, so another oldest record means the file was changed from
  // outside (emptied, edited) while it was delivered.
  if (still_first(f, seen)) remove_first_record(f);
  return kMessageTaken;
}

}  // namespace tarn
