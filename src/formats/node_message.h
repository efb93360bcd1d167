// The BBS's node message record: one message in bbbsmsg.N, 340 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/le.h"

namespace tarn {

// The one layout of a node message record, used by the writer and the
// reader alike. The fields follow each other without gaps.
struct NodeMessageLayout {
  std::size_t record_size;
  le::Field from_node;  // unsigned 16-bit
  le::Field kind;       // unsigned 16-bit; written as 16, never read
  le::Field text;       // NUL-terminated, zero-filled
  le::Field sender;     // NUL-terminated, zero-filled
};
inline constexpr NodeMessageLayout kNodeMessage{
    .record_size = 340,
    .from_node = {0, 2},
    .kind = {2, 2},
    .text = {4, 256},
    .sender = {260, 80},
};
static_assert(le::fields_fit({kNodeMessage.from_node, kNodeMessage.kind, kNodeMessage.text, kNodeMessage.sender},
                             kNodeMessage.record_size));
static_assert(kNodeMessage.kind.offset == kNodeMessage.from_node.offset + kNodeMessage.from_node.size);
static_assert(kNodeMessage.text.offset == kNodeMessage.kind.offset + kNodeMessage.kind.size);
static_assert(kNodeMessage.sender.offset == kNodeMessage.text.offset + kNodeMessage.text.size);
static_assert(kNodeMessage.record_size == kNodeMessage.sender.offset + kNodeMessage.sender.size);

struct NodeMessage {
  std::uint16_t from_node = 0;
  std::uint16_t kind = 0;
  std::string text;    // at most 255 bytes
  std::string sender;  // at most 79 bytes
};

// Writes a record into `rec` (kNodeMessage.record_size bytes); texts too long
// for their field are cut.
void encode_node_message(const NodeMessage& m, unsigned char* rec);
// Reads a record; a text without a NUL in its field is cut at the field's
// last byte.
NodeMessage decode_node_message(const unsigned char* rec);

}  // namespace tarn
