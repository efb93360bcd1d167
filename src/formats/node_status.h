// The BBS's node status file bbbsnode: one record per node, node 1 first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn {

// The size of one node's record. The layout table is beside the codec.
inline constexpr std::size_t kNodeStatusSize = 58;
// The characters of the nick and of the user's name that the console shows.
inline constexpr std::size_t kNodeNickChars = 10;
inline constexpr std::size_t kNodeUserNameChars = 28;

// The fields of a node's record that the console reads and writes. Texts are
// the whole field up to its first NUL (cut to the shown characters where
// they are shown).
struct NodeStatus {
  std::uint8_t speed_mark = 0;  // 1: the connection is shown with an M
  std::uint8_t activity = 0;    // 0: nobody on the node; else what the caller does
  std::uint32_t speed = 0;      // 0: a local call
  std::uint16_t login_time = 0;  // hour * 256 + minute
  std::string nick;             // at most 11 bytes
  std::string user_name;        // at most 33 bytes
};

// Reads the record at `rec` (kNodeStatusSize bytes).
NodeStatus decode_node_status(const unsigned char* rec);
// Writes the record into `rec` (kNodeStatusSize bytes): the bytes of fields
// the console does not know are zero, texts too long for their field are cut.
void encode_node_status(const NodeStatus& s, unsigned char* rec);

}  // namespace tarn
