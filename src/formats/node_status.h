// The BBS's node status file bbbsnode: one record per node, node 1 first.
#pragma once

#include <cstddef>

#include "platform/le.h"

namespace tarn {

// One record of the node status file bbbsnode per node, node 1 first: where
// the fields the console reads lie. Texts end at their first NUL and keep at
// most the given number of characters.
struct NodeStatusLayout {
  std::size_t record_size;
  le::Field speed_mark;  // 1: the connection is shown with an M
  le::Field activity;    // 0: nobody on the node; else what the caller does
  le::Field speed;       // 0: a local call
  le::Field login_time;  // hour * 256 + minute
  le::Field nick;
  le::Field user_name;
  std::size_t nick_chars;
  std::size_t user_name_chars;
};
inline constexpr NodeStatusLayout kNodeStatus{
    .record_size = 58,
    .speed_mark = {2, 1},
    .activity = {3, 1},
    .speed = {4, 4},
    .login_time = {8, 2},
    .nick = {12, 12},
    .user_name = {24, 34},
    .nick_chars = 10,
    .user_name_chars = 28,
};
static_assert(le::fields_fit({kNodeStatus.speed_mark, kNodeStatus.activity, kNodeStatus.speed,
                              kNodeStatus.login_time, kNodeStatus.nick,
                              kNodeStatus.user_name},
                             kNodeStatus.record_size));

}  // namespace tarn
