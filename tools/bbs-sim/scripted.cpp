// The scripted events: each makes one change to the tree and ends.
#include <signal.h>

#include <cstdio>

#include "commands.h"
#include "people.h"
#include "platform/time.h"
#include "procs.h"
#include "records.h"
#include "tree.h"

namespace bbssim {

void scripted_login(const LoginOptions& o) {
  Tree t = tree_at(o.dir);
  TreeInfo info = load_tree_info(t);
  check_node(info, o.node);
  NodeLogin l;
  l.name = cp850_from_argument(o.name);
  l.nick = o.nick ? cp850_from_argument(*o.nick) : nick_for(l.name);
  // Checked after the conversion, because the widths count bytes of the record. The longest name
  // is one byte shorter than its field, and a longer one is refused before anything is written.
  if (l.name.size() >= node_rec::kNameWidth)
    throw SimError("the name is longer than " + std::to_string(node_rec::kNameWidth - 1) + " characters");
  if (l.nick.size() >= node_rec::kNickWidth)
    throw SimError("the nick is longer than " + std::to_string(node_rec::kNickWidth - 1) + " characters");
  l.speed_mark = o.mark ? 1 : 0;
  l.activity = static_cast<std::uint8_t>(o.activity);
  l.speed = o.speed;
  l.login_time = login_clock(tarn::platform::now_seconds());
  write_node_record(t, o.node, encode_node_record(l));
}

void scripted_logout(const LogoutOptions& o) {
  Tree t = tree_at(o.dir);
  TreeInfo info = load_tree_info(t);
  check_node(info, o.node);
  // No seat is remembered from one command to the next, so the name in the node record is the only
  // link to the caller's user record.
  std::string name = get_text(read_node_record(t, o.node), node_rec::kName, node_rec::kNameWidth);
  // The counters grow before the node goes idle: a console that sees the
  // call end reads the user record with the call's counters in it.
  const int index = o.grow ? find_user(t, name) : -1;
  // -1 stands for two cases: no growth was asked for, or no user record has exactly this name, as
  // after a login with an invented one. The node goes idle in both.
  if (index < 0) {
    write_node_activity(t, o.node, 0);
    return;
  }
  CallCounters c;
  c.msgs_left = GrowAmounts::kMsgsLeft;
  c.msgs_read = GrowAmounts::kMsgsRead;
  c.msgs_grabbed = GrowAmounts::kMsgsGrabbed;
  c.uploads = GrowAmounts::kUploads;
  c.downloads = GrowAmounts::kDownloads;
  c.kbytes_up = GrowAmounts::kKbytesUp;
  c.kbytes_down = GrowAmounts::kKbytesDown;
  const std::time_t now = tarn::platform::now_seconds();
  grow_user(t, index, c, now);
  grow_stats(t, index == 0 ? StatsBlock::Sysop : StatsBlock::Users, 1, c.msgs_left, now);
  write_node_activity(t, o.node, 0);
}

void scripted_send(const SendOptions& o) {
  Tree t = tree_at(o.dir);
  TreeInfo info = load_tree_info(t);
  int to = o.to;
  // Replaced by the real number first, since check_node and append_message below need an actual
  // node.
  if (to == kToOwnNode) {
    if (info.own_node == -1) throw SimError("tarn.cfg names no own node");
    to = info.own_node;
  }
  check_node(info, to);
  NodeMessage m;
  m.from_node = static_cast<std::uint16_t>(o.from);
  m.kind = 16;
  m.text = cp850_from_argument(o.text);
  if (m.text.size() >= msg_rec::kTextWidth)
    throw SimError("the text is longer than " + std::to_string(msg_rec::kTextWidth - 1) + " characters");
  if (o.sender) {
    m.sender = cp850_from_argument(*o.sender);
    if (m.sender.size() >= msg_rec::kSenderWidth)
      throw SimError("the sender is longer than " + std::to_string(msg_rec::kSenderWidth - 1) + " characters");
  } else {
    // Without a given sender, the name comes from the caller on the sending node. When that node's
    // activity is 0 its record may still hold the last caller's name, so "SysOp" stays; it also
    // stays when o.from is outside 1 to node_count and there is no record to read.
    m.sender = "SysOp";
    if (o.from >= 1 && o.from <= info.node_count) {
      Bytes r = read_node_record(t, o.from);
      if (get_u8(r, node_rec::kActivity) != 0) m.sender = get_text(r, node_rec::kName, node_rec::kNameWidth);
    }
  }
  append_message(t, to, m);
}

int scripted_inbox(const InboxOptions& o) {
  Tree t = tree_at(o.dir);
  TreeInfo info = load_tree_info(t);
  check_node(info, o.node);
  // Taking the messages empties the file, so a second call straight after returns 0 unless new
  // ones have arrived.
  const std::vector<NodeMessage> got = take_messages(t, o.node);
  for (const NodeMessage& m : got)
    std::printf("%u\t%u\t%s\t%s\n", static_cast<unsigned>(m.from_node), static_cast<unsigned>(m.kind),
                utf8_from_cp850(m.sender).c_str(), utf8_from_cp850(m.text).c_str());
  std::fflush(stdout);
  return static_cast<int>(got.size());
}

void scripted_crash(const CrashOptions& o) {
  Tree t = tree_at(o.dir);
  TreeInfo info = load_tree_info(t);
  check_node(info, o.node);
  long pid = marker_pid(t, o.node);
  if (pid > 0 && process_alive(pid)) {
    // Throws where the run loop's crash just returns: a live process that is not this node gets no
    // signal, and the command reports it.
    if (!is_tree_node_process(t, o.node, pid))
      throw SimError("the run marker of node " + std::to_string(o.node) + " names process " + std::to_string(pid) +
                     ", which is not this tree's node process");
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // A normal return means the process is gone, so the next command already finds the node
    // crashed.
    if (!wait_gone(pid, 5.0)) throw SimError("process " + std::to_string(pid) + " did not end");
    return;
  }
  // No process: a marker naming a process that has ended makes the node
  // look crashed. A marker already naming none is left as it is.
  if (pid == -1) write_marker(t, o.node, dead_pid());
}

}  // namespace bbssim
