// The BBS's node message files, bbbsmsg.N in the node directory: a plain
// sequence of 340-byte records, oldest first. Every sender appends through
// send_node_message; the own node's messages are taken one at a time through
// take_node_message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/state.h"

namespace tarn {

// Where a field of a record starts and how many bytes it has.
struct RecordField {
  std::size_t offset;
  std::size_t width;
};

// The one layout of a node message record, used by the writer and the
// reader alike.
struct NodeMessageLayout {
  RecordField from_node;  // unsigned 16-bit
  RecordField kind;       // unsigned 16-bit; written as 16, never read
  RecordField text;       // NUL-terminated, zero-filled
  RecordField sender;     // NUL-terminated, zero-filled
  std::size_t size;
};
inline constexpr NodeMessageLayout kNodeMessage{{0, 2}, {2, 2}, {4, 256}, {260, 80}, 340};
static_assert(kNodeMessage.kind.offset == kNodeMessage.from_node.offset + kNodeMessage.from_node.width);
static_assert(kNodeMessage.text.offset == kNodeMessage.kind.offset + kNodeMessage.kind.width);
static_assert(kNodeMessage.sender.offset == kNodeMessage.text.offset + kNodeMessage.text.width);
static_assert(kNodeMessage.size == kNodeMessage.sender.offset + kNodeMessage.sender.width);

// Characters of text the console puts into one record.
inline constexpr std::size_t kMessagePiece = 70;
// The sender name on every record the console writes.
inline constexpr const char* kMessageSender = "Tarn/2";
// The kind every sender passes.
inline constexpr std::uint16_t kMessageKind = 16;

struct NodeMessage {
  std::uint16_t from_node = 0;
  std::uint16_t kind = 0;
  std::string text;    // at most 255 bytes
  std::string sender;  // at most 79 bytes
};

// Writes a record into `rec` (kNodeMessage.size bytes); texts too long for
// their field are cut.
void encode_node_message(const NodeMessage& m, unsigned char* rec);
// Reads a record; a text without a NUL in its field is cut at the field's
// last byte.
NodeMessage decode_node_message(const unsigned char* rec);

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
inline constexpr int kMessageSent = 0;
inline constexpr int kMessageFileBusy = 1;  // cannot be opened (or written)
inline constexpr int kNoActiveUser = 10;
inline constexpr int kMessageToOwnNode = 11;

// Appends `text` (up to its first NUL) for the user on `node`, as records of
// at most 70 characters each, all in one write. The caller must not hold the
// screen lock.
int send_node_message(System& sys, int node, std::string_view text, std::uint16_t kind);

// Results of take_node_message.
inline constexpr int kMessageTaken = 0;
inline constexpr int kNoMessageFile = 1;  // missing, or cannot be opened or rewritten
inline constexpr int kNoMessage = 2;      // no complete record

// Removes the oldest record of `node`'s file and hands it back. The file is
// held exclusively for the whole take (the BBS's appends retry meanwhile)
// and rewritten in place: the later records move forward one place, then
// the file is shortened, so a crash at any moment leaves every waiting
// record in the file, at worst one of them twice. The caller must not hold
// the screen lock.
int take_node_message(System& sys, int node, NodeMessage& out);

}  // namespace tarn
