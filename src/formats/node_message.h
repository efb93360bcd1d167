// The BBS's node message record: one message in bbbsmsg.N, 340 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn {

// The size of a node message record: the sender's node (unsigned 16-bit),
// the kind (unsigned 16-bit; written as 16, never read), the text (256 bytes)
// and the sender's name (80 bytes), without gaps. The layout table is beside
// the codec.
inline constexpr std::size_t kNodeMessageSize = 340;

struct NodeMessage {
  std::uint16_t from_node = 0;
  std::uint16_t kind = 0;
  std::string text;    // at most 255 bytes
  std::string sender;  // at most 79 bytes
};

// Writes a record into `rec` (kNodeMessageSize bytes); texts too long
// for their field are cut.
void encode_node_message(const NodeMessage& m, unsigned char* rec);
// Reads a record; a text without a NUL in its field is cut at the field's
// last byte.
NodeMessage decode_node_message(const unsigned char* rec);

}  // namespace tarn
