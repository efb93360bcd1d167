/*
 * Converts a node message to and from its fixed-size record, with both directions placing the
 * fields by kNodeMessage.
 */
#include "formats/node_message.h"

#include <cstring>

namespace tarn {

void encode_node_message(const NodeMessage& m, unsigned char* rec) {
  std::memset(rec, 0, kNodeMessage.record_size);
  le::put_u16(rec, kNodeMessage.from_node.offset, m.from_node);
  le::put_u16(rec, kNodeMessage.kind.offset, m.kind);
  le::put_text(rec, kNodeMessage.text.offset, kNodeMessage.text.size, m.text);
  le::put_text(rec, kNodeMessage.sender.offset, kNodeMessage.sender.size, m.sender);
}

NodeMessage decode_node_message(const unsigned char* rec) {
  NodeMessage m;
  m.from_node = le::u16(rec, kNodeMessage.from_node);
  m.kind = le::u16(rec, kNodeMessage.kind);
  // Leaves out the last byte, where a full field has its NUL: 256 - 1 = 255 here, 80 - 1 = 79
  // below.
  m.text = le::text(rec, kNodeMessage.text, kNodeMessage.text.size - 1);
  m.sender = le::text(rec, kNodeMessage.sender, kNodeMessage.sender.size - 1);
  return m;
}

}  // namespace tarn
