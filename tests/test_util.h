// Small helpers shared by the tests: a temporary directory and byte buffers
// built at explicit offsets.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testutil {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tarn-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The directory with a trailing '/'.
  std::string dir() const { return path_ + "/"; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whether this process's root is a mount point, read from the kernel's
// mountinfo (the fifth field of each line is the mount point).
inline bool root_is_a_mount_point() {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && fields >> field; ++i) {
    }
    if (field == "/") return true;
  }
  return false;
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian stores into a byte string, independent of the code under test.
inline void store16(std::string& b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>(v >> 8);
}
inline void store32(std::string& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void store_text(std::string& b, std::size_t off, const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) b[off + i] = s[i];
}

// Runs a body with the current directory changed, then changes it back.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// One 58-byte node status record of a node at baud 2400 with `activity` (at
// 3) and the user's `name` (at 24); the bytes the monitor does not read 0xEE.
inline std::string node_status_record(std::uint8_t activity, const std::string& name) {
  std::string b(58, '\xEE');
  b[2] = 0;
  b[3] = static_cast<char>(activity);
  store32(b, 4, 2400);
  store_text(b, 12, "");
  b.replace(24, 34, std::string(34, '\0'));
  store_text(b, 24, name);
  return b;
}

// Runs `body` in a forked child in which no file can grow past `limit`
// bytes: a write that would cross it stores what fits and fails from there on,
// as on a full disk. Returns the body's result as the child's exit status, or
// -1 when the child did not exit normally.
inline int with_file_size_limit(std::uint64_t limit, const std::function<int()>& body) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // a failed write, not the end of the process
    rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether this process has no child left to wait for (waitpid says
// ECHILD): every child it made was reaped, and a detached program is no
// child of it.
inline bool no_child_left() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The pieces of `text` between the `sep` characters, in order; the text after
// the last `sep` is a piece when it is not empty.
inline std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(sep, pos);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return pieces;
}

}  // namespace testutil
