// A System over a temporary BBS tree (node status file, run markers, user
// file, tarnlcu.dat, bulletin and activity log all in one directory), with an
// injected clock, a wake-up counter and counted retry pauses, and builders
// for the BBS records written at their byte offsets. The test's thread holds
// the screen lock from the start, as the monitor does inside its scan; a test
// of code that takes the lock itself releases it first.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/state.h"
#include "system_fixture.h"
#include "test_util.h"
#include "user_file.h"

namespace tarn::lctest {

struct User {
  std::string name;
  std::string address;
  std::string city;
  std::uint32_t msgs_left = 0;
  std::uint32_t msgs_read = 0;
  std::uint32_t msgs_grabbed = 0;
  std::uint32_t uploads = 0;
  std::uint32_t downloads = 0;
  std::uint32_t kbytes_up = 0;
  std::uint32_t kbytes_down = 0;
};

// One 273-byte user record (unread bytes poisoned, see user_file.h).
inline std::string user_record(const User& u) {
  testutil::UserFields f;
  f.name = u.name;
  f.address = u.address;
  f.city = u.city;
  f.msgs_left = u.msgs_left;
  f.msgs_read = u.msgs_read;
  f.msgs_grabbed = u.msgs_grabbed;
  f.uploads = u.uploads;
  f.downloads = u.downloads;
  f.kbytes_up = u.kbytes_up;
  f.kbytes_down = u.kbytes_down;
  return testutil::user_record(f);
}

inline std::string user_file(std::initializer_list<User> users) {
  std::string b;
  for (const User& u : users) b += user_record(u);
  return b;
}

// One 125-byte last-callers record.
struct Call {
  std::string name;
  std::string city;
  std::uint32_t login_time = 0;
  std::uint32_t logout_time = 0;
  std::uint16_t msgs_left = 0;
  std::uint32_t msgs_read = 0;
  std::uint32_t msgs_grabbed = 0;
  std::uint32_t kbytes_up = 0;
  std::uint32_t kbytes_down = 0;
  std::uint16_t uploads = 0;
  std::uint16_t downloads = 0;
  std::int8_t node = 1;
  std::uint32_t speed = 0;
};

inline std::string call_record(const Call& c) {
  std::string b(125, '\0');
  testutil::store_text(b, 0, c.name);
  testutil::store_text(b, 30, "SOME ROAD 1");
  testutil::store_text(b, 60, c.city);
  testutil::store32(b, 90, c.login_time);
  testutil::store32(b, 94, c.logout_time);
  testutil::store16(b, 98, c.msgs_left);
  testutil::store32(b, 100, c.msgs_read);
  testutil::store32(b, 104, c.msgs_grabbed);
  testutil::store32(b, 108, c.kbytes_up);
  testutil::store32(b, 112, c.kbytes_down);
  testutil::store16(b, 116, c.uploads);
  testutil::store16(b, 118, c.downloads);
  b[120] = static_cast<char>(c.node);
  testutil::store32(b, 121, c.speed);
  return b;
}

// Little-endian reads from a byte string.
inline std::uint32_t load32(const std::string& b, std::size_t off) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[off + static_cast<std::size_t>(i)]);
  return v;
}
inline std::uint16_t load16(const std::string& b, std::size_t off) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[off]) |
                                    (static_cast<unsigned char>(b[off + 1]) << 8));
}
inline std::string load_text(const std::string& b, std::size_t off, std::size_t size) {
  std::string s = b.substr(off, size);
  return s.substr(0, s.find('\0'));
}

// The names of the records of a last-callers file.
inline std::vector<std::string> record_names(const std::string& bytes) {
  std::vector<std::string> names;
  for (std::size_t off = 0; off + 125 <= bytes.size(); off += 125) names.push_back(load_text(bytes, off, 30));
  return names;
}

// The ID of a process that has ended and been reaped.
inline long dead_pid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

struct Fixture : SystemFixture {
  Fixture() : SystemFixture({.console = false, .clock = 1700000000}) {  // 14.11.2023 22:13:20 UTC
    sys.config.config_dir = tmp.dir();
    sys.config.log_file = tmp.file("tarn.log");
    sys.config.lcb_file = tmp.file("tarnlcb.ans");
    sys.config.node_rate = 100;
    sys.config.lc_entries = 100;
    sys.config.lcb_entries = 10;
    sys.config.lcb_local = 1;
    sys.config.restart_delay = 5;
    sys.config.restart_mode = 2;
    sys.bbbs.node_count = 4;
    sys.bbbs.node_dir = tmp.dir();
    sys.bbbs.data_dir = tmp.dir();
    sys.bbbs.user_path = tmp.file("bbbsuser.dat");
    sys.bbbs.node_status_path = tmp.file("bbbsnode");
    sys.command_interpreter = "/bin/true";
    // Starts are watched only where a test asks for it.
    sys.start_watch_ms = 0;
  }

  void marker(int node, const std::string& text) const { write("bbbsrun." + std::to_string(node), text); }
  void remove_marker(int node) const { std::remove(tmp.file("bbbsrun." + std::to_string(node)).c_str()); }

  // The activity log's texts, without their time stamps.
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::string all = read("tarn.log");
    std::size_t pos = 0;
    while (pos < all.size()) {
      std::size_t end = all.find("\r\n", pos);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(pos, end - pos);
      lines.push_back(line.size() > 15 ? line.substr(15) : line);
      pos = end + 2;
    }
    return lines;
  }
};

// What a file that stays busy or missing costs: five attempts, each followed
// by a 200 ms pause.
inline const std::vector<int> kFiveAttempts(5, 200);

}  // namespace tarn::lctest
