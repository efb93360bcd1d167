// Helpers of the stand-in's tests: running the built bbs-sim, temporary
// trees, and an independent little-endian reader with its own offsets.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace simtest {

namespace fs = std::filesystem;

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::uint32_t u8(const std::string& b, std::size_t off) { return static_cast<unsigned char>(b.at(off)); }
inline std::uint32_t u16(const std::string& b, std::size_t off) { return u8(b, off) | (u8(b, off + 1) << 8); }
inline std::uint32_t u32(const std::string& b, std::size_t off) {
  return u16(b, off) | (u16(b, off + 2) << 16);
}
// Text of a field: up to its NUL or the field's width.
inline std::string text(const std::string& b, std::size_t off, std::size_t width) {
  std::string s = b.substr(off, width);
  return s.substr(0, s.find('\0'));
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/bbssim-test-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    path_ = d ? d : "";
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // With a trailing '/'.
  std::string dir() const { return path_ + "/"; }

 private:
  std::string path_;
};

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

inline std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

inline int status_of(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Runs bbs-sim with the arguments and waits for it.
inline Result sim(std::vector<std::string> args) {
  static int counter = 0;
  std::string base = "/tmp/bbssim-out-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  std::vector<std::string> words = {BBS_SIM_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  auto argv = argv_of(words);
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  Result r;
  r.status = status_of(raw);
  r.out = read_file(base + ".out");
  r.err = read_file(base + ".err");
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  return r;
}

// Starts a program as a child of the test, output to /dev/null.
inline pid_t spawn(const std::string& program, std::vector<std::string> words) {
  auto argv = argv_of(words);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

inline pid_t spawn_sim(std::vector<std::string> args) {
  args.insert(args.begin(), BBS_SIM_BINARY);
  return spawn(BBS_SIM_BINARY, args);
}

// Polls a condition for up to `seconds` (synchronisation with another
// process, not a measurement).
template <typename F>
bool eventually(F cond, double seconds = 10.0) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// Waits for a child; its status as status_of gives it, -1 when it does not
// end within the time (it is then killed).
inline int wait_child(pid_t pid, double seconds = 10.0) {
  int raw = 0;
  bool done = eventually([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; }, seconds);
  if (!done) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &raw, 0);
    return -1;
  }
  return status_of(raw);
}

inline bool pid_exists(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// Ended: no such process, or one that has ended and waits to be reaped by
// whoever adopted it (a zombie still answers kill 0).
inline bool process_ended(long pid) {
  if (!pid_exists(pid)) return true;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Decimal number at the start of a run marker, -1 when there is none.
inline long marker(const std::string& tree, int n) {
  std::string path = tree + "bbs/node/bbbsrun." + std::to_string(n);
  if (!fs::exists(path)) return -1;
  return std::strtol(read_file(path).c_str(), nullptr, 10);
}

// Every regular file below a directory with its bytes.
inline std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = read_file(e.path().string());
  return files;
}

// Lines of a text file without their CR LF ends.
inline std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(pos));
      break;
    }
    lines.push_back(bytes.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// The setting lines of tarn.cfg (comment lines dropped).
inline std::vector<std::string> settings_of(const std::string& bytes) {
  std::vector<std::string> out;
  for (const std::string& l : lines_of(bytes))
    if (l.empty() || l[0] != '#') out.push_back(l);
  return out;
}

// Offsets of the node status record, the user record and the statistics.
constexpr std::size_t kNodeRec = 58;
constexpr std::size_t kUserRec = 273;
constexpr std::size_t kMsgRec = 340;

// Today's local date as yyyymmdd.
inline int today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// The date in the high 16 bits of a packed date and time, as yyyymmdd.
inline int dos_date(std::uint32_t packed) {
  std::uint32_t d = packed >> 16;
  return static_cast<int>((d >> 9) + 1980) * 10000 + static_cast<int>((d >> 5) & 15) * 100 + static_cast<int>(d & 31);
}

}  // namespace simtest
