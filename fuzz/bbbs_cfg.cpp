// The type-length-data configuration files of the BBS. The input holds two
// pieces: bbbscfg4.000 and bbbscfg4.001. The whole start-up reading runs over
// them (tarn.cfg names the scratch directory as the BBS directory; the node
// files 002 to 043 hold one log-file record each), and what it finds is
// compared with a plain walk over the records.
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/config.h"
#include "fuzz_util.h"

namespace {

struct Expected {
  std::int32_t node_count = 0;
  std::uint16_t extra_nodes = 0;
  std::string data_dir, node_dir, bulletin_dir, system_log, node_log;
};

// The text of a record's data: up to its first zero byte, cut at `width`.
std::string text_of(const std::string& data, std::size_t width) {
  return data.substr(0, data.find('\0')).substr(0, width);
}

std::string slashes(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// Walks the records: a 3-byte header (16-bit type, 8-bit length), then the
// data; the node count record carries twice its length. A record cut short
// by the end of the file keeps the bytes it has (the rest reads as zeros).
void walk(const std::string& file, bool system, Expected& e) {
  std::size_t pos = 0;
  while (pos + 3 <= file.size()) {
    unsigned type = static_cast<unsigned char>(file[pos]) | (static_cast<unsigned char>(file[pos + 1]) << 8);
    std::size_t len = static_cast<unsigned char>(file[pos + 2]);
    pos += 3;
    if (system && type == 0x0024) len *= 2;
    std::string data = file.substr(pos, len);
    pos += data.size();
    data.resize(len, '\0');
    if (!system) {
      if (type == 0x0008) e.node_log = text_of(data, 69);
      continue;
    }
    if (type == 0x000A) e.data_dir = text_of(data, 75);
    if (type == 0x000E) e.node_dir = text_of(data, 71);
    if (type == 0x0116) e.bulletin_dir = text_of(data, 71);
    if (type == 0x020E) e.system_log = text_of(data, 69);
    if (type == 0x0024 && len >= 2)
      e.node_count = static_cast<unsigned char>(data[0]) | (static_cast<unsigned char>(data[1]) << 8);
    if ((type == 0x005D || type == 0x005E) && len >= 1 && data[0] == 1) ++e.extra_nodes;
  }
}

const char kOtherNodeLog[] = "\\bbs\\logs\\node.log";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::ScratchDir& dir = fuzz::scratch();
  // bbs_dir first, then the lines a start-up needs no more of.
  dir.write("tarn.cfg", dir.dir() + "\n-\n");
  std::string record = "\x08";
  record += '\0';
  record += static_cast<char>(sizeof kOtherNodeLog);
  record.append(kOtherNodeLog, sizeof kOtherNodeLog);
  for (int n = 2; n <= tarn::kMaxNodes; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "bbbscfg4.%03d", n);
    dir.write(name, record);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Pieces in(data, size);
  const std::string system_file = in.next();
  const std::string node_file = in.rest();
  fuzz::scratch().write("bbbscfg4.000", system_file);
  fuzz::scratch().write("bbbscfg4.001", node_file);

  Expected e;
  walk(system_file, true, e);
  walk(node_file, false, e);

  tarn::Config cfg;
  tarn::BbbsConfig bbbs;
  tarn::ConfigError err;
  {
    fuzz::InDir in_scratch(fuzz::scratch().dir());
    err = tarn::load_config(cfg, bbbs, [](int) {});
  }

  fuzz::check(bbbs.node_count == e.node_count, "node_count is the count record's first two bytes");
  fuzz::check(bbbs.extra_nodes == e.extra_nodes, "extra_nodes counts the flag records holding 1");
  fuzz::check(bbbs.data_dir == slashes(e.data_dir), "data_dir");
  fuzz::check(bbbs.node_dir == slashes(e.node_dir), "node_dir");
  fuzz::check(bbbs.bulletin_dir == slashes(e.bulletin_dir), "bulletin_dir");
  fuzz::check(bbbs.node_log_file[0] == slashes(e.system_log), "the system log");
  fuzz::check(bbbs.user_path == bbbs.data_dir + "bbbsuser.dat", "user_path");
  fuzz::check(bbbs.node_status_path == bbbs.node_dir + "bbbsnode", "node_status_path");

  if (e.node_count > tarn::kMaxNodes) {
    fuzz::check(err.failed && !err.key_wait, "more nodes than the tables hold end the start-up");
    for (int n = 1; n < tarn::kNodeSlots; ++n)
      fuzz::check(bbbs.node_log_file[static_cast<std::size_t>(n)].empty(), "no node file is read then");
    return 0;
  }
  fuzz::check(!err.failed, "every file is there, so the start-up goes on");
  for (int n = 1; n < tarn::kNodeSlots; ++n) {
    const std::string& log = bbbs.node_log_file[static_cast<std::size_t>(n)];
    if (n > e.node_count) {
      fuzz::check(log.empty(), "no node file past the node count is read");
    } else if (n == 1) {
      fuzz::check(log == slashes(e.node_log), "node 1's log comes from bbbscfg4.001");
    } else {
      fuzz::check(log == slashes(kOtherNodeLog), "the other nodes' logs come from their files");
    }
  }
  return 0;
}
