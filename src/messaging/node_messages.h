// The BBS's node message files, bbbsmsg.N in the node directory: a plain
// sequence of 340-byte records, oldest first. Every sender appends through
// send_node_message; the own node's messages are taken one at a time through
// take_node_message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/state.h"
#include "formats/node_message.h"

namespace tarn {

// Characters of text the console puts into one record.
inline constexpr std::size_t kMessagePiece = 70;
// The sender name on every record the console writes.
inline constexpr const char* kMessageSender = "Tarn/2";
// The kind every sender passes.
inline constexpr std::uint16_t kMessageKind = 16;

// A text whose first byte, read as a signed byte, is 31 or less: a control
// byte, a byte from 0x80 up, or no text at all. Such messages are dropped
// unseen and unanswered.
bool starts_with_control(std::string_view text);

// Whether the node table shows a user on `node` (1..node_count). Needs the
// screen lock.
bool node_has_user(const System& sys, int node);

// A link found at the name of a BBS file that was to be changed (the open
// refused it, nothing went through it): said once per file, in the activity
// log and in a message window for the operator. Takes the screen lock unless
// the caller holds it; when the lock stays busy the report waits for the
// next refusal.
void report_refused_link(System& sys, const std::string& path);

// The message file of a node.
std::string node_message_path(const System& sys, int node);

// Results of send_node_message.
enum class SendResult {
  kMessageSent = 0,
  kMessageFileBusy = 1,  // cannot be opened (or written)
  kNoActiveUser = 10,
  kMessageToOwnNode = 11,
};
using enum SendResult;

// Appends `text` (up to its first NUL) for the user on `node`, as records of
// at most 70 characters each, all in one write. The caller must not hold the
// screen lock.
SendResult send_node_message(System& sys, int node, std::string_view text, std::uint16_t kind);

// Results of take_node_message.
enum class TakeResult {
  kMessageTaken = 0,
  kNoMessageFile = 1,  // missing, or cannot be opened or rewritten
  kNoMessage = 2,      // no complete record
  kTakeUnderWay = 3,   // another take of the process is under way (TakeWait::kNoWait)
};
using enum TakeResult;

// How a take waits: for another take of the process and for a file the BBS
// holds (five attempts, 200 ms apart), or not at all, for the console's own
// thread, which must not stop for either.
enum class TakeWait { kWait, kNoWait };

// What a taker does with the record it takes: show it, answer it.
using DeliverMessage = std::function<void(const NodeMessage&)>;

// Takes the oldest record of `node`'s file: hands it to `deliver`, and only
// then removes it from the file. So a kill at any instant delivers every
// record at least once and at worst twice, never loses one. The removal
// holds the file exclusively (the BBS's appends retry meanwhile) and moves
// the later records forward one place in the file before it is shortened;
// records appended meanwhile by a writer that ignores the lock are moved
// too, not cut off. A file emptied or made anew while the record was
// delivered keeps its oldest record, which is then delivered again, even
// when it holds the same bytes: a message sent again is never taken for the
// one answered. Takes within the process wait for each other, delivery
// included (with kNoWait a take under way gives kTakeUnderWay at once). The
// caller must not hold the screen lock; `deliver` is called without it.
TakeResult take_node_message(System& sys, int node, const DeliverMessage& deliver,
                             TakeWait wait = TakeWait::kWait);

}  // namespace tarn
