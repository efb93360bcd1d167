// A hand-made BBS tree for the end-to-end tests, every file written byte by
// byte here, and the helpers the tests share on the stand-in BBS's trees.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace e2e {

struct TreeSettings {
  int nodes = 3;
  int saver_timeout = 300;
  int node_rate = 200;
  int screen_rate = 100;
  int color_scheme = 0;
  int restart_mode = 1;
  int restart_delay = 1;
  int lcb_entries = 10;
  std::string tarnext;  // empty: one "-" line per node
};

// A node status record, and the node a tree that bbs-sim makes for three
// nodes gives the console (the last).
constexpr std::size_t kNodeRec = 58;
constexpr int kOwnNode = 3;

// How often `part` occurs in `text`.
inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// The text of a fixed-size field: its bytes up to the first NUL.
inline std::string text_at(const std::string& b, std::size_t off, std::size_t size) {
  std::string s = b.substr(off, size);
  return s.substr(0, s.find('\0'));
}
inline std::uint32_t u16_at(const std::string& b, std::size_t off) {
  return static_cast<unsigned char>(b[off]) | (static_cast<unsigned char>(b[off + 1]) << 8);
}
inline std::uint32_t u32_at(const std::string& b, std::size_t off) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[off + static_cast<std::size_t>(i)]);
  return v;
}

// Puts `value` in place of setting line `line` of a tarn.cfg text: setting
// lines are the non-comment lines, counted from 1; the line's CR LF stays.
inline void replace_setting(std::string& cfg, int line, const std::string& value) {
  std::size_t pos = 0;
  int n = 0;
  while (pos < cfg.size()) {
    std::size_t end = cfg.find('\n', pos);
    if (end == std::string::npos) end = cfg.size();
    if (cfg[pos] != '#' && ++n == line) {
      std::size_t len = end - pos;
      if (len > 0 && cfg[end - 1] == '\r') --len;
      cfg.replace(pos, len, value);
      return;
    }
    pos = end + 1;
  }
}
// The same in the file at `path` (tarn.cfg, tarnext.cfg).
inline void replace_setting_in(const std::string& path, int line, const std::string& value) {
  std::string text = testutil::read_file(path);
  replace_setting(text, line, value);
  testutil::write_file(path, text);
}
// The same on the tarn.cfg in directory `top`.
inline void set_setting(const std::string& top, int line, const std::string& value) {
  replace_setting_in(top + "/tarn.cfg", line, value);
}

// The names in the user file of the tree in `top` made only of capital
// letters and blanks, and at most `longest` bytes long, in file order.
inline std::vector<std::string> ascii_users(const std::string& top, std::size_t longest = std::string::npos) {
  std::vector<std::string> out;
  const std::string users = testutil::read_file(top + "/bbs/data/bbbsuser.dat");
  for (std::size_t r = 1; (r + 1) * 273 <= users.size(); ++r) {
    std::string name = text_at(users, r * 273, 46);
    if (!name.empty() && name.size() <= longest &&
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ ") == std::string::npos)
      out.push_back(name);
  }
  return out;
}
// The first of them, or "" when there is none.
inline std::string ascii_user(const std::string& top, std::size_t longest = std::string::npos) {
  std::vector<std::string> names = ascii_users(top, longest);
  return names.empty() ? std::string() : names.front();
}

// Ends every stand-in process whose arguments name the tree in `top` (with
// or without the trailing '/'): the nodes that run markers name, and also a
// node whose marker a later start took over (a node crashed and started
// again), which a look at the markers alone would leave running. Never
// another process, whatever ID a stale marker holds.
inline void end_node_processes(const std::string& top) {
  std::string tree = top;
  while (!tree.empty() && tree.back() == '/') tree.pop_back();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read without exceptions: the process may end during the read.
    std::string cmdline;
    if (const int fd = ::open(("/proc/" + pid_text + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      char buf[4096];
      for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) cmdline.append(buf, static_cast<std::size_t>(got));
      ::close(fd);
    }
    std::vector<std::string> args;
    for (std::size_t at = 0; at < cmdline.size();) {
      const std::size_t end = cmdline.find('\0', at);
      args.push_back(cmdline.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (args.size() < 3 || args[0].find("bbs-sim") == std::string::npos) continue;
    bool names_tree = false;
    for (std::size_t i = 1; i < args.size(); ++i) names_tree = names_tree || args[i] == tree || args[i] == tree + "/";
    if (names_tree) ::kill(static_cast<pid_t>(std::atol(pid_text.c_str())), SIGKILL);
  }
}

class BbsTree {
 public:
  explicit BbsTree(const TreeSettings& s = TreeSettings()) : s_(s) {
    top_ = tmp_.dir();
    for (const char* d : {"bbs", "bbs/data", "bbs/node", "bbs/logs"})
      std::filesystem::create_directories(top_ + d);
    write_tarn_cfg();
    std::string ext = s.tarnext;
    if (ext.empty())
      for (int n = 1; n <= s.nodes; ++n) ext += "-\n";
    testutil::write_file(top_ + "tarnext.cfg", ext);
    write_system();
    for (int n = 1; n <= s.nodes; ++n) write_node_cfg(n);
    testutil::write_file(node_dir() + "bbbsnode", std::string(static_cast<std::size_t>(58 * s.nodes), '\0'));
    std::string stats(504, '\0');
    testutil::store32(stats, 440, 12);  // today's user calls
    testutil::store32(stats, 368, 34);  // yesterday's
    testutil::store32(stats, 444, 5);
    testutil::store32(stats, 492, 9);
    testutil::write_file(data_dir() + "bbbsstat.dat", stats);
  }

  std::string top() const { return top_; }
  std::string node_dir() const { return top_ + "bbs/node/"; }
  std::string data_dir() const { return top_ + "bbs/data/"; }
  std::string log_path() const { return top_ + "tarn.log"; }

  // Puts a caller on a node: activity, speed and names at their offsets.
  void seat(int node, const std::string& name, const std::string& nick, std::uint32_t speed, int activity) {
    std::string f = testutil::read_file(node_dir() + "bbbsnode");
    std::string rec(58, '\0');
    rec[3] = static_cast<char>(activity);
    testutil::store32(rec, 4, speed);
    testutil::store_text(rec, 12, nick);
    testutil::store_text(rec, 24, name);
    f.replace(static_cast<std::size_t>(58 * (node - 1)), 58, rec);
    testutil::write_file(node_dir() + "bbbsnode", f);
  }

 private:
  void write_tarn_cfg() {
    std::vector<std::string> lines = {
        top_ + "bbs/",
        log_path(),
        std::to_string(s_.saver_timeout),
        std::to_string(s_.node_rate),
        std::to_string(s_.screen_rate),
        "100",
        "10",
        "0",
        std::to_string(s_.color_scheme),
        "-1",
        "-1",
        "0",
        std::to_string(s_.restart_delay),
        std::to_string(s_.restart_mode),
        std::to_string(s_.lcb_entries),
        "0",
        top_ + "lastcallers.ans",
    };
    std::string text = "# test tree\r\n";
    for (const auto& l : lines) text += l + "\r\n";
    testutil::write_file(top_ + "tarn.cfg", text);
  }
  static std::string rec(std::uint16_t type, const std::string& data, int len = -1) {
    std::string r(3, '\0');
    testutil::store16(r, 0, type);
    r[2] = static_cast<char>(len < 0 ? static_cast<int>(data.size()) : len);
    return r + data;
  }
  static std::string text(std::uint16_t type, const std::string& s) { return rec(type, s + std::string(1, '\0')); }
  void write_system() {
    std::string count(4, '\0');
    testutil::store16(count, 0, static_cast<std::uint16_t>(s_.nodes));
    std::string f = text(0x000A, data_dir()) + text(0x000E, node_dir()) + rec(0x0024, count, 2) +
                    text(0x0116, top_ + "bbs/bull/") + text(0x020E, top_ + "bbs/logs/system.log") +
                    rec(0x0077, std::string(255, '\x01'));
    testutil::write_file(top_ + "bbs/bbbscfg4.000", f);
  }
  void write_node_cfg(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "bbs/bbbscfg4.%03d", n);
    testutil::write_file(top_ + name, text(0x0008, top_ + "bbs/logs/node" + std::to_string(n) + ".log"));
  }

  TreeSettings s_;
  testutil::TempDir tmp_;
  std::string top_;
};

}  // namespace e2e
