#include "formats/node_message.h"

#include "formats/record_layout.h"

namespace tarn {
namespace {

// The one layout of a node message record, read and written from this
// table. Texts are NUL-terminated and zero-filled; one without a NUL in its
// field is cut at the field's last byte.
using MessageColumn = record::Column<NodeMessage>;
constexpr MessageColumn kNodeMessageLayout[] = {
    {{0, 2}, &NodeMessage::from_node},
    {{2, 2}, &NodeMessage::kind},
    {{4, 256}, &NodeMessage::text, 255},
    {{260, 80}, &NodeMessage::sender, 79},
};
static_assert(record::fits(kNodeMessageLayout, kNodeMessageSize));
static_assert(record::packed(kNodeMessageLayout, kNodeMessageSize));

}  // namespace

void encode_node_message(const NodeMessage& m, unsigned char* rec) {
  record::encode(kNodeMessageLayout, kNodeMessageSize, m, rec);
}

NodeMessage decode_node_message(const unsigned char* rec) { return record::decode(kNodeMessageLayout, rec); }

}  // namespace tarn
