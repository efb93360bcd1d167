// The BBS's files as the benchmarks lay them out, packed here byte by byte:
// node status, user and last-callers records, and a whole BBS of running nodes and users
// in a directory, with a System's paths pointing at it.
//
//   benchutil::write_bbs(sys, dir, 43, 100000);
//   benchutil::write_record(sys.bbbs.node_status_path, node, benchutil::status_record(1, name));
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/state.h"

namespace benchutil {

// One 58-byte node status record: the activity, a speed of 28672 and the
// caller's name.
inline std::string status_record(std::uint8_t activity, const std::string& name) {
  std::string b(58, '\0');
  b[3] = static_cast<char>(activity);
  b[5] = static_cast<char>(0x70);  // 28672
  b.replace(24, name.size(), name);
  return b;
}

// One 273-byte user record: the name and a city.
inline std::string user_record(const std::string& name) {
  std::string b(273, '\0');
  b.replace(0, name.size(), name);
  b.replace(76, 4, "TOWN");
  return b;
}

// Last-callers record i, 125 bytes: "CALLER i" on node 1 + i % 8 at a speed
// of 28800.
inline std::string call_record(int i) {
  std::string rec(125, '\0');
  std::snprintf(rec.data(), 30, "CALLER %d", i);
  rec[120] = static_cast<char>(1 + i % 8);
  rec[121] = static_cast<char>(0x80);
  rec[122] = static_cast<char>(0x70);
  return rec;
}

// The name of user i: "USER 000042".
inline char* user_name(char (&name)[32], int i) {
  std::snprintf(name, sizeof name, "USER %06d", i);
  return name;
}

// A directory of its own under /tmp for one benchmark's files, removed with
// them at the end.
struct Tree {
  Tree() {
    char tmpl[] = "/tmp/tarn-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    dir += "/";
  }
  ~Tree() { std::filesystem::remove_all(dir); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  std::string dir;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes one node status record in place, as a node process does.
inline void write_record(const std::string& path, int node, const std::string& rec) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(node - 1) * 58);
  f.write(rec.data(), static_cast<std::streamsize>(rec.size()));
}

// A BBS in `dir` (ending in '/'): `nodes` nodes, each running (its marker
// holds this process's ID) and idle, the statistics file, and `users` users
// named by user_name, in order; the System's BBS paths point at them.
inline void write_bbs(tarn::System& sys, const std::string& dir, int nodes, int users) {
  sys.bbbs.node_count = nodes;
  sys.bbbs.node_dir = dir;
  sys.bbbs.data_dir = dir;
  sys.bbbs.user_path = dir + "bbbsuser.dat";
  sys.bbbs.node_status_path = dir + "bbbsnode";
  sys.bbbs.stat_path = dir + "bbbsstat.dat";
  std::string status;
  for (int n = 1; n <= nodes; ++n) {
    status += status_record(0, "");
    write_file(dir + "bbbsrun." + std::to_string(n), std::to_string(getpid()));
  }
  write_file(sys.bbbs.node_status_path, status);
  write_file(sys.bbbs.stat_path, std::string(504, '\0'));
  std::string file;
  file.reserve(static_cast<std::size_t>(users) * 273);
  char name[32];
  for (int i = 0; i < users; ++i) file += user_record(user_name(name, i));
  write_file(sys.bbbs.user_path, file);
}

}  // namespace benchutil
