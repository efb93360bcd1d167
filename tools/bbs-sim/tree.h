// The layout of a stand-in BBS tree, the record offsets of the BBS's files,
// and the small file operations every command uses.
//
//   DIR/tarn.cfg, tarnext.cfg, tarntips.txt   the console's settings
//   DIR/bbs/bbbscfg4.000, bbbscfg4.NNN        system and node configuration
//   DIR/bbs/data/bbbsuser.dat, bbbsstat.dat   user file, usage statistics
//   DIR/bbs/node/bbbsnode, bbbsrun.N, bbbsmsg.N
//   DIR/bbs/bull/bullN, bullN.L               bulletins
//   DIR/bbs/logs/system.log, nodeN.log        BBS logs
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "bytes.h"

namespace bbssim {

// Node status file record.
namespace node_rec {
constexpr std::size_t kSize = 58;
constexpr std::size_t kNodeNumber = 0;  // not read by the console; the stand-in keeps the node number here
constexpr std::size_t kSpeedMark = 2;
constexpr std::size_t kActivity = 3;
constexpr std::size_t kSpeed = 4;
constexpr std::size_t kLoginTime = 8;   // hour * 256 + minute
constexpr std::size_t kTimeLeft = 10;   // not read by the console; minutes left in the call
constexpr std::size_t kNick = 12;
constexpr std::size_t kNickWidth = 12;
constexpr std::size_t kName = 24;
constexpr std::size_t kNameWidth = 34;
}  // namespace node_rec

// User file record.
namespace user_rec {
constexpr std::size_t kSize = 273;
constexpr std::size_t kName = 0, kNameWidth = 46;
constexpr std::size_t kAddress = 46, kAddressWidth = 30;
constexpr std::size_t kCity = 76, kCityWidth = 30;
constexpr std::size_t kPhone = 106, kPhoneWidth = 18;
constexpr std::size_t kBirth = 124, kBirthWidth = 18;
constexpr std::size_t kStatus = 142;
constexpr std::size_t kTimeLimit = 151;
constexpr std::size_t kTimeLeft = 153;
constexpr std::size_t kTimeBank = 157;
constexpr std::size_t kTimesOn = 161;
constexpr std::size_t kMsgsLeft = 169;
constexpr std::size_t kMsgsRead = 177;
constexpr std::size_t kMsgsGrabbed = 185;
constexpr std::size_t kUploads = 193;
constexpr std::size_t kDownloads = 201;
constexpr std::size_t kKbytesUp = 209;
constexpr std::size_t kKbytesDown = 217;
constexpr std::size_t kLastOn = 241;
constexpr std::size_t kBytesDownToday = 253;
}  // namespace user_rec

// Usage statistics: seven days of three count blocks; day 6 is today.
namespace stats_rec {
constexpr std::size_t kSize = 504;
constexpr std::size_t kDay = 72;
constexpr std::size_t kUsers = 0, kSysop = 24, kNet = 48;
constexpr std::size_t kCalls = 8, kMsgs = 12;
// Bytes after the seven days: BBS data that the console does not read.
constexpr std::size_t kTrailer = 72;
constexpr std::size_t at(int day, std::size_t block, std::size_t field) {
  return kDay * static_cast<std::size_t>(day) + block + field;
}
}  // namespace stats_rec

// Node message record.
namespace msg_rec {
constexpr std::size_t kSize = 340;
constexpr std::size_t kFromNode = 0;
constexpr std::size_t kKind = 2;
constexpr std::size_t kText = 4, kTextWidth = 256;
constexpr std::size_t kSender = 260, kSenderWidth = 80;
}  // namespace msg_rec

// Configuration record types.
namespace cfg_type {
constexpr std::uint16_t kNodeLog = 0x0008;
constexpr std::uint16_t kDataDir = 0x000A;
constexpr std::uint16_t kNodeDir = 0x000E;
constexpr std::uint16_t kNodeCount = 0x0024;
constexpr std::uint16_t kExtraNode1 = 0x005D;
constexpr std::uint16_t kExtraNode2 = 0x005E;
constexpr std::uint16_t kBulletinDir = 0x0116;
constexpr std::uint16_t kSystemLog = 0x020E;
}  // namespace cfg_type

constexpr int kMaxNodes = 43;

// Paths of one tree. Directories end with '/'.
struct Tree {
  std::string top;
  std::string bbs_dir() const { return top + "bbs/"; }
  std::string data_dir() const { return top + "bbs/data/"; }
  std::string node_dir() const { return top + "bbs/node/"; }
  std::string bull_dir() const { return top + "bbs/bull/"; }
  std::string log_dir() const { return top + "bbs/logs/"; }
  std::string system_cfg() const { return bbs_dir() + "bbbscfg4.000"; }
  std::string node_cfg(int n) const;
  std::string user_path() const { return data_dir() + "bbbsuser.dat"; }
  std::string stat_path() const { return data_dir() + "bbbsstat.dat"; }
  std::string node_status_path() const { return node_dir() + "bbbsnode"; }
  std::string marker(int n) const { return node_dir() + "bbbsrun." + std::to_string(n); }
  std::string msg_file(int n) const { return node_dir() + "bbbsmsg." + std::to_string(n); }
  std::string system_log() const { return log_dir() + "system.log"; }
  std::string node_log(int n) const { return log_dir() + "node" + std::to_string(n) + ".log"; }
  std::string tarn_cfg() const { return top + "tarn.cfg"; }
  std::string tarnext_cfg() const { return top + "tarnext.cfg"; }
  std::string tips() const { return top + "tarntips.txt"; }
  std::string run_lock() const { return top + "bbs-sim.pid"; }
};

// DIR as an absolute, normalised path with a trailing '/'.
Tree tree_at(const std::string& dir);

// What the commands need to know about an existing tree: the node count
// from bbbscfg4.000 and own_node from tarn.cfg (-1 when tarn.cfg is missing).
struct TreeInfo {
  int node_count = 0;
  int own_node = -1;
};
// Throws SimError when DIR holds no tree.
TreeInfo load_tree_info(const Tree& tree);
// Throws SimError unless 1 <= n <= node_count.
void check_node(const TreeInfo& info, int n);

// Files. All BBS files are opened with deny-none sharing, a few attempts
// 200 ms apart, as the BBS does. Failures throw SimError naming the file.
Bytes read_file(const std::string& path);
// Creates or replaces a file with the bytes.
void write_file(const std::string& path, const Bytes& bytes);
// Writes bytes at a position of an existing file, in place.
void write_at(const std::string& path, std::int64_t pos, const Bytes& bytes);
// Reads n bytes at a position; throws when the file is shorter.
Bytes read_at(const std::string& path, std::int64_t pos, std::size_t n);
// Appends bytes (log lines with deny-write sharing; records deny-none).
void append_log(const std::string& path, const Bytes& bytes);
void append_record(const std::string& path, const Bytes& bytes);

// Log line text: "DD.MM.YY HH:MM:SS text" with CR LF.
std::string log_line(std::time_t t, const std::string& text);

// Packed date and time of the DOS file form: date in the high 16 bits.
std::uint32_t pack_dos_time(std::time_t t);
// Calendar day (year * 10000 + month * 100 + day) of a packed value / a time.
int dos_day(std::uint32_t packed);
int local_day(std::time_t t);

}  // namespace bbssim
