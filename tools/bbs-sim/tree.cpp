/*
 * Resolves a directory into a tree whose paths the other calls build on, reads the node count and
 * own node from its configuration, and does the byte-level file work. A tree comes from tree_at
 * first, then load_tree_info, whose result check_node uses to bound a node number. File access
 * goes through open_or_throw, so a failed open surfaces as a SimError naming the path. The closing
 * functions convert times to log text, packed DOS values and comparable day numbers.
 */
#include "tree.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/file.h"
#include "platform/format.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace bbssim {

namespace pf = tarn::platform;

std::string Tree::node_cfg(int n) const {
  char name[32];
  // Zero-padded to three digits, so node 7 gives bbbscfg4.007; the buffer holds any int.
  std::snprintf(name, sizeof name, "bbbscfg4.%03d", n);
  return bbs_dir() + name;
}

Tree tree_at(const std::string& dir) {
  if (dir.empty()) throw SimError("no directory given");
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(dir, ec);
  if (ec) throw SimError(dir + ": " + ec.message());
  std::string s = p.lexically_normal().string();
  // The path methods append names such as "bbs/" directly to top, so the slash must be there:
  // "a/../t" under /w becomes "/w/t/".
  if (s.empty() || s.back() != '/') s += '/';
  return Tree{s};
}

namespace {

// The node count of bbbscfg4.000: its type-length-data records walked until
// the node count record, whose data is twice its length byte long.
int read_node_count(const std::string& path) {
  Bytes f = read_file(path);
  std::size_t pos = 0;
  // A record header is three bytes, a 16-bit type and an 8-bit length; a shorter tail ends the
  // walk.
  while (pos + 3 <= f.size()) {
    std::uint16_t type = get_u16(f, pos);
    std::size_t len = get_u8(f, pos + 2);
    pos += 3;
    if (type == cfg_type::kNodeCount) {
      // Here the length counts 16-bit values, so length 1 needs two bytes. An empty or truncated
      // record falls through to the throw.
      if (pos + 2 * len > f.size() || len < 1) break;
      return get_u16(f, pos);
    }
    pos += len;
  }
  throw SimError(path + ": no node count record");
}

// own_node, the tenth setting line of tarn.cfg ('#' lines are comments).
int read_own_node(const std::string& path) {
  if (!pf::file_exists(path)) return -1;
  Bytes f = read_file(path);
  int setting = 0;
  std::size_t pos = 0;
  while (pos < f.size()) {
    std::size_t end = f.find('\n', pos);
    // A last line without a newline still counts; pos then lands past the end and stops the loop.
    if (end == std::string::npos) end = f.size();
    std::string line = f.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line[0] == '#') continue;
    // Blank lines count as settings, since only '#' lines are skipped. A file with fewer than ten
    // settings yields 0, distinct from -1 for no file.
    if (++setting == 10) return static_cast<std::int32_t>(pf::parse_decimal(line));
  }
  return 0;
}

}  // namespace

TreeInfo load_tree_info(const Tree& tree) {
  if (!std::filesystem::is_directory(tree.top)) throw SimError(tree.top + ": no such directory");
  if (!pf::file_exists(tree.system_cfg()))
    throw SimError(tree.top + ": no BBS tree here (" + tree.system_cfg() + " is missing)");
  TreeInfo info;
  info.node_count = read_node_count(tree.system_cfg());
  info.own_node = read_own_node(tree.tarn_cfg());
  return info;
}

void check_node(const TreeInfo& info, int n) {
  if (n < 1 || n > info.node_count)
    throw SimError("node " + std::to_string(n) + " is out of range 1.." + std::to_string(info.node_count));
}

namespace {

// The what argument is the verb in the error text, as in "cannot read PATH".
pf::File open_or_throw(const std::string& path, pf::Access access, pf::Share share, const char* what) {
  pf::File f;
  if (!pf::open_retry(f, path, access, share, pf::Mode::Binary, pf::kBusyFileRetry, pf::sleep_ms))
    throw SimError(std::string("cannot ") + what + " " + path);
  return f;
}

}  // namespace

Bytes read_file(const std::string& path) {
  pf::File f = open_or_throw(path, pf::Access::Read, pf::Share::DenyNone, "read");
  return f.read_rest();
}

void write_file(const std::string& path, const Bytes& bytes) {
  pf::File f = open_or_throw(path, pf::Access::Write, pf::Share::DenyNone, "write");
  if (!f.write(bytes.data(), bytes.size()) || !f.flush()) throw SimError("cannot write " + path);
}

void write_at(const std::string& path, std::int64_t pos, const Bytes& bytes) {
  pf::File f = open_or_throw(path, pf::Access::ReadWrite, pf::Share::DenyNone, "update");
  if (!f.seek(pos) || !f.write(bytes.data(), bytes.size()) || !f.flush()) throw SimError("cannot write " + path);
}

Bytes read_at(const std::string& path, std::int64_t pos, std::size_t n) {
  pf::File f = open_or_throw(path, pf::Access::Read, pf::Share::DenyNone, "read");
  Bytes out(n, '\0');
  // Fewer than n bytes throws, so callers never get a partly filled record.
  if (!f.seek(pos) || !f.read_exact(out.data(), n))
    throw SimError(path + " is too short (no " + std::to_string(n) + " bytes at " + std::to_string(pos) + ")");
  return out;
}

void append_log(const std::string& path, const Bytes& bytes) {
  pf::File f = open_or_throw(path, pf::Access::Append, pf::Share::DenyWrite, "append to");
  if (!f.write(bytes.data(), bytes.size())) throw SimError("cannot write " + path);
}

void append_record(const std::string& path, const Bytes& bytes) {
  pf::File f = open_or_throw(path, pf::Access::Append, pf::Share::DenyNone, "append to");
  if (!f.write(bytes.data(), bytes.size())) throw SimError("cannot write " + path);
}

std::string log_line(std::time_t t, const std::string& text) {
  return pf::format_local_time("%d.%m.%y %H:%M:%S ", t) + text + "\r\n";
}

// Local time, with seconds halved to fit five bits, so odd seconds round down. 2024-03-05 14:30:10
// gives date 44<<9 | 3<<5 | 5 = 22629 and time 14<<11 | 30<<5 | 5 = 29637. The seven-bit year
// field covers 1980 to 2107.
std::uint32_t pack_dos_time(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  std::uint32_t date = static_cast<std::uint32_t>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  std::uint32_t time = static_cast<std::uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return (date << 16) | time;
}

// Undoes the date half of pack_dos_time: 22629 unpacks to 44, 3 and 5, giving 20240305. The time
// half is dropped.
int dos_day(std::uint32_t packed) {
  std::uint32_t date = packed >> 16;
  int year = static_cast<int>(date >> 9) + 1980;
  int month = static_cast<int>((date >> 5) & 0x0F);
  int day = static_cast<int>(date & 0x1F);
  return year * 10000 + month * 100 + day;
}

// Same form and local zone as dos_day applied to pack_dos_time, so the two results compare
// directly.
int local_day(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

}  // namespace bbssim
