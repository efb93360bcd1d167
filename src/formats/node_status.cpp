#include "formats/node_status.h"

#include "formats/record_layout.h"

namespace tarn {
namespace {

// Where the fields the console reads lie in a node's record; the bytes
// between them are zero when written and not read.
using StatusColumn = record::Column<NodeStatus>;
constexpr StatusColumn kNodeStatusLayout[] = {
    {{2, 1}, &NodeStatus::speed_mark},
    {{3, 1}, &NodeStatus::activity},
    {{4, 4}, &NodeStatus::speed},
    {{8, 2}, &NodeStatus::login_time},
    {{12, 12}, &NodeStatus::nick},
    {{24, 34}, &NodeStatus::user_name},
};
static_assert(record::fits(kNodeStatusLayout, kNodeStatusSize));
static_assert(record::field_of(kNodeStatusLayout, &NodeStatus::nick).size > kNodeNickChars);
static_assert(record::field_of(kNodeStatusLayout, &NodeStatus::user_name).size > kNodeUserNameChars);

}  // namespace

NodeStatus decode_node_status(const unsigned char* rec) { return record::decode(kNodeStatusLayout, rec); }

void encode_node_status(const NodeStatus& s, unsigned char* rec) {
  record::encode(kNodeStatusLayout, kNodeStatusSize, s, rec);
}

}  // namespace tarn
