/*
 * Reads and writes the fixed-size records in the files of a BBS tree: node status, users, daily
 * statistics and messages to nodes, plus the marker files that hold a node's process ID. Encoders
 * fill a zeroed record field by field, and the writers put it at its place by offset. Nodes count
 * from 1 and users from 0. Messages are appended singly but taken all at once, which empties the
 * file. The marker functions only deal in process IDs; is_tree_node_process checks what such a
 * process really is.
 */
#include "records.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "platform/file.h"
#include "platform/format.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace bbssim {

namespace pf = tarn::platform;

Bytes encode_node_record(const NodeLogin& login) {
  namespace n = node_rec;
  Bytes r(n::kSize, '\0');
  put_u16(r, n::kNodeNumber, login.node_number);
  put_u8(r, n::kSpeedMark, login.speed_mark);
  put_u8(r, n::kActivity, login.activity);
  put_u32(r, n::kSpeed, login.speed);
  put_u16(r, n::kLoginTime, login.login_time);
  put_u16(r, n::kTimeLeft, login.time_left);
  put_text(r, n::kNick, n::kNickWidth, login.nick);
  put_text(r, n::kName, n::kNameWidth, login.name);
  return r;
}

// The hour goes in the high byte and the minute in the low one: 14:35 local time is 14 * 256 + 35
// = 3619.
std::uint16_t login_clock(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return static_cast<std::uint16_t>(tm.tm_hour * 256 + tm.tm_min);
}

// Node 1 has the first record, so n must be at least 1. The cast widens the product before it is
// computed.
Bytes read_node_record(const Tree& tree, int n) {
  return read_at(tree.node_status_path(), static_cast<std::int64_t>(n - 1) * node_rec::kSize, node_rec::kSize);
}

namespace {

// The node status file must already hold record n: a node never extends it
// (the console's presence writer may be rewriting it for a moment).
void require_record(const Tree& tree, int n) {
  struct stat st{};
  if (::stat(tree.node_status_path().c_str(), &st) != 0)
    throw SimError("cannot read " + tree.node_status_path());
  // Record n ends at n * kSize, so a record that is there only in part is refused as well.
  if (st.st_size < static_cast<off_t>(n) * static_cast<off_t>(node_rec::kSize))
    throw SimError(tree.node_status_path() + " holds no record for node " + std::to_string(n));
}

}  // namespace

void write_node_record(const Tree& tree, int n, const Bytes& record) {
  require_record(tree, n);
  write_at(tree.node_status_path(), static_cast<std::int64_t>(n - 1) * node_rec::kSize, record);
}

// Writes the single activity byte, so the rest of the record stays as it is in the file.
void write_node_activity(const Tree& tree, int n, std::uint8_t activity) {
  require_record(tree, n);
  write_at(tree.node_status_path(), static_cast<std::int64_t>(n - 1) * node_rec::kSize + node_rec::kActivity,
           Bytes(1, static_cast<char>(activity)));
}

int user_count(const Tree& tree) {
  struct stat st{};
  if (::stat(tree.user_path().c_str(), &st) != 0) throw SimError("cannot read " + tree.user_path());
  // The division drops an incomplete record at the end, in line with the loop bound in find_user.
  return static_cast<int>(st.st_size / static_cast<off_t>(user_rec::kSize));
}

Bytes read_user(const Tree& tree, int index) {
  return read_at(tree.user_path(), static_cast<std::int64_t>(index) * user_rec::kSize, user_rec::kSize);
}

// Returns the first exact match as an index for read_user and grow_user, or -1. It does no folding
// and no substring search.
int find_user(const Tree& tree, const std::string& name) {
  Bytes f = read_file(tree.user_path());
  for (std::size_t i = 0; (i + 1) * user_rec::kSize <= f.size(); ++i)
    if (get_text(f, i * user_rec::kSize + user_rec::kName, user_rec::kNameWidth) == name) return static_cast<int>(i);
  return -1;
}

// Adds one call and its counters to the stored record, then writes the whole record back. The
// counters are 32-bit and wrap on overflow.
void grow_user(const Tree& tree, int index, const CallCounters& c, std::time_t now) {
  namespace u = user_rec;
  Bytes r = read_user(tree, index);
  auto add = [&](std::size_t off, std::uint32_t v) { put_u32(r, off, get_u32(r, off) + v); };
  add(u::kTimesOn, 1);
  add(u::kMsgsLeft, c.msgs_left);
  add(u::kMsgsRead, c.msgs_read);
  add(u::kMsgsGrabbed, c.msgs_grabbed);
  add(u::kUploads, c.uploads);
  add(u::kDownloads, c.downloads);
  add(u::kKbytesUp, c.kbytes_up);
  add(u::kKbytesDown, c.kbytes_down);
  // The counter holds kilobytes, the day's field bytes: 300 becomes 307200. The day's earlier
  // total is added only if the stored last call was today; otherwise the count starts over.
  std::uint32_t today_bytes = c.kbytes_down * 1024;
  if (dos_day(get_u32(r, u::kLastOn)) == local_day(now)) today_bytes += get_u32(r, u::kBytesDownToday);
  put_u32(r, u::kBytesDownToday, today_bytes);
  // Must follow the comparison above, which needs the previous call's date.
  put_u32(r, u::kLastOn, pack_dos_time(now));
  write_at(tree.user_path(), static_cast<std::int64_t>(index) * u::kSize, r);
}

namespace {

// Whole days from the local date of `from` to that of `to`.
int days_between(std::time_t from, std::time_t to) {
  auto midnight = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_hour = 12;  // noon keeps daylight-saving shifts out of the count
    tm.tm_min = tm.tm_sec = 0;
    return std::mktime(&tm);
  };
  double d = std::difftime(midnight(to), midnight(from)) / 86400.0;
  // Noon to noon can be 23 or 25 hours when the clocks change, about 0.96 or 1.04 days; rounding
  // makes both 1. The cast truncates toward zero, so negative values need -0.5.
  return static_cast<int>(d + (d >= 0 ? 0.5 : -0.5));
}

}  // namespace

// The file holds seven days, the newest in slot 6, and carries no date: its modification time
// tells which day slot 6 stands for. That time must be read before the write, which renews it.
void grow_stats(const Tree& tree, StatsBlock block, std::uint32_t calls, std::uint32_t msgs, std::time_t now) {
  namespace s = stats_rec;
  const std::string path = tree.stat_path();
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw SimError("cannot read " + path);
  Bytes days = read_at(path, 0, s::kSize);
  int shift = days_between(st.st_mtime, now);
  if (shift > 0) {
    Bytes moved(s::kSize, '\0');
    // Moves the days toward slot 0 and leaves the freed ones zero. With a shift of 2, days 2 to 6
    // land in 0 to 4, and 5 and 6 are empty. From 7 on nothing is copied and the whole week is
    // zero.
    for (int d = shift; d < 7; ++d) moved.replace(s::kDay * static_cast<std::size_t>(d - shift), s::kDay, days, s::kDay * static_cast<std::size_t>(d), s::kDay);
    days = moved;
  }
  std::size_t b = block == StatsBlock::Users ? s::kUsers : block == StatsBlock::Sysop ? s::kSysop : s::kNet;
  put_u32(days, s::at(6, b, s::kCalls), get_u32(days, s::at(6, b, s::kCalls)) + calls);
  put_u32(days, s::at(6, b, s::kMsgs), get_u32(days, s::at(6, b, s::kMsgs)) + msgs);
  write_at(path, 0, days);
}

Bytes encode_message(const NodeMessage& m) {
  namespace k = msg_rec;
  Bytes r(k::kSize, '\0');
  put_u16(r, k::kFromNode, m.from_node);
  put_u16(r, k::kKind, m.kind);
  put_text(r, k::kText, k::kTextWidth, m.text);
  put_text(r, k::kSender, k::kSenderWidth, m.sender);
  return r;
}

// Expects a full record; take_messages passes only complete ones.
NodeMessage decode_message(const Bytes& record) {
  namespace k = msg_rec;
  NodeMessage m;
  m.from_node = get_u16(record, k::kFromNode);
  m.kind = get_u16(record, k::kKind);
  m.text = get_text(record, k::kText, k::kTextWidth);
  m.sender = get_text(record, k::kSender, k::kSenderWidth);
  return m;
}

void append_message(const Tree& tree, int to, const NodeMessage& m) { append_record(tree.msg_file(to), encode_message(m)); }

// A node without a message file simply has no messages. A file that exists but cannot be opened
// within the retries is an error.
std::vector<NodeMessage> take_messages(const Tree& tree, int n) {
  const std::string path = tree.msg_file(n);
  std::vector<NodeMessage> out;
  if (!pf::file_exists(path)) return out;
  // Held exclusively from the reading to the emptying, so that an append
  // waits (and retries) instead of landing in between and being lost.
  pf::File f;
  if (!pf::open_retry(f, path, pf::Access::ReadWrite, pf::Share::DenyReadWrite, pf::Mode::Binary,
                      pf::kBusyFileRetry, pf::sleep_ms))
    throw SimError("cannot take the messages of " + path);
  const Bytes all = f.read_rest();
  // Stops before an incomplete record. If the file holds nothing else, `out` stays empty and the
  // file is left untouched.
  for (std::size_t off = 0; off + msg_rec::kSize <= all.size(); off += msg_rec::kSize)
    out.push_back(decode_message(all.substr(off, msg_rec::kSize)));
  // Every complete record is taken; a trailing piece goes with them.
  if (!out.empty() && !f.truncate(0)) throw SimError("cannot empty " + path);
  return out;
}

long marker_pid(const Tree& tree, int n) {
  const std::string path = tree.marker(n);
  pf::File f;
  // A marker that cannot be opened gives -1, which callers treat as no process by testing for a
  // value above 0.
  if (!f.open(path, pf::Access::Read, pf::Share::DenyNone, pf::Mode::Binary)) return -1;
  char buf[11];
  const std::size_t got = f.read(buf, sizeof buf);
  return static_cast<long>(pf::parse_decimal(std::string_view(buf, got)));
}

void write_marker(const Tree& tree, int n, long pid) {
  write_file(tree.marker(n), std::to_string(pid) + "\r\n");
}

// Tells only that the process in the marker exists, not that it is this node; is_tree_node_process
// answers that.
bool node_running(const Tree& tree, int n) {
  long pid = marker_pid(tree, n);
  return pid > 0 && pf::process_exists(pid);
}

// Process IDs are reused, so a marker's number may by now belong to another program. The command
// line has to name the `node` command, this node number and a directory that leads to the same
// tree. Whatever cannot be read counts as no.
bool is_tree_node_process(const Tree& tree, int n, long pid) {
  if (pid <= 0) return false;
  Bytes cmd;
  try {
    cmd = pf::read_whole("/proc/" + std::to_string(pid) + "/cmdline");
  } catch (...) {
    return false;
  }
  std::vector<std::string> args;
  std::size_t pos = 0;
  // Arguments in cmdline are each ended by a NUL byte. Empty ones are kept, so that the positions
  // tested below stay right.
  while (pos < cmd.size()) {
    std::size_t end = cmd.find('\0', pos);
    if (end == std::string::npos) end = cmd.size();
    args.push_back(cmd.substr(pos, end - pos));
    pos = end + 1;
  }
  // argv: bbs-sim node DIR N [options]
  if (args.size() < 4 || args[1] != "node" || args[3] != std::to_string(n)) return false;
  std::string dir = args[2];
  if (dir.empty()) return false;
  // A relative DIR was meant from the other process's working directory, not from ours: "sim"
  // started in /tmp is /tmp/sim.
  if (dir[0] != '/') {
    char cwd[4096];
    ssize_t len = ::readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), cwd, sizeof cwd - 1);
    if (len <= 0) return false;
    dir = std::string(cwd, static_cast<std::size_t>(len)) + "/" + dir;
  }
  try {
    // Going through tree_at for both sides compares the paths in the same form.
    return tree_at(dir).top == tree.top;
  } catch (const SimError&) {
    return false;
  }
}

}  // namespace bbssim
