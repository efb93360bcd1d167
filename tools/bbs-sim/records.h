// What a node process does to the BBS's shared files: node status records,
// user and statistics updates at the end of a call, node messages, run
// markers and log lines. Records are changed in place, so that readers never
// see a shortened file.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "bytes.h"
#include "tree.h"

namespace bbssim {

// The fields a node writes when a caller logs in.
struct NodeLogin {
  std::uint8_t speed_mark = 0;
  std::uint8_t activity = 1;
  std::uint32_t speed = 0;  // 0: local login
  std::uint16_t login_time = 0;  // hour * 256 + minute
  std::string nick, name;
  // Bytes the console does not read (0 in scripted logins).
  std::uint16_t node_number = 0, time_left = 0;
};

Bytes encode_node_record(const NodeLogin& login);
// hour * 256 + minute of local time t.
std::uint16_t login_clock(std::time_t t);

// Record n (from 1) of bbbsnode; throws when the file is shorter.
Bytes read_node_record(const Tree& tree, int n);
void write_node_record(const Tree& tree, int n, const Bytes& record);
// Only the activity byte of record n.
void write_node_activity(const Tree& tree, int n, std::uint8_t activity);

// What a caller did during a call.
struct CallCounters {
  std::uint32_t msgs_left = 0, msgs_read = 0, msgs_grabbed = 0;
  std::uint32_t uploads = 0, downloads = 0, kbytes_up = 0, kbytes_down = 0;
};

// Number of records in bbbsuser.dat.
int user_count(const Tree& tree);
Bytes read_user(const Tree& tree, int index);
// Index of the record whose name is exactly `name`, or -1.
int find_user(const Tree& tree, const std::string& name);
// End of a call: counters grow, times_on + 1, last_on = now, bytes
// downloaded today grow (they start again from 0 on a new day).
void grow_user(const Tree& tree, int index, const CallCounters& c, std::time_t now);

// Statistics count blocks.
enum class StatsBlock { Users, Sysop, Net };
// Adds to today's counts of a block. When the file was last written on an
// earlier day, the days move back first (entry 6 is always today).
void grow_stats(const Tree& tree, StatsBlock block, std::uint32_t calls, std::uint32_t msgs, std::time_t now);

// Node messages.
struct NodeMessage {
  std::uint16_t from_node = 0;
  std::uint16_t kind = 16;
  std::string text, sender;
};
Bytes encode_message(const NodeMessage& m);
NodeMessage decode_message(const Bytes& record);
void append_message(const Tree& tree, int to, const NodeMessage& m);
// Takes every complete record of node n's message file, oldest first, and
// leaves the file empty, holding it exclusively throughout. Nothing when the
// file is missing or holds no record.
std::vector<NodeMessage> take_messages(const Tree& tree, int n);

// Run markers. marker_pid: the process ID the marker names, 0 when it has
// no digits, -1 when there is no marker.
long marker_pid(const Tree& tree, int n);
void write_marker(const Tree& tree, int n, long pid);
// A node runs: its marker names a process that exists.
bool node_running(const Tree& tree, int n);
// The process is node n of this tree, as `bbs-sim node DIR n` (read from
// the process's command line, so that a stale marker whose number now
// belongs to another program never gets that program signalled).
bool is_tree_node_process(const Tree& tree, int n, long pid);

}  // namespace bbssim
