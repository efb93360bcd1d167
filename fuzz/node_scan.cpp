// A node scan over fuzzed BBS files, and the main screen drawn from what it
// found. The input: three setting bytes (node count, lc_entries, lcb_entries),
// then the pieces user file, statistics file, run markers (one line per node,
// an empty line for a missing marker) and up to four node status files, one
// per scan. Each scan is followed by the main screen's drawing, which reads
// the statistics file.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/feature_states.h"
#include "console/console.h"
#include "core/main_state.h"
#include "core/state.h"
#include "fuzz_util.h"
#include "lastcallers/last_callers.h"
#include "monitor/node_monitor.h"
#include "screens/overview.h"
#include "furniture/title_bar.h"

namespace {

constexpr int kMaxScans = 4;
// Size of one node's record in the status file. The last field read below, the name at offset 24
// with 34 bytes, ends exactly at 58.
constexpr std::size_t kRecord = 58;

// Cuts the field at its first NUL, then to `chars` characters. A 12-byte nick without a NUL
// therefore still gives 10 characters.
std::string field_text(const std::string& rec, std::size_t off, std::size_t size, std::size_t chars) {
  std::string s = rec.substr(off, size);
  return s.substr(0, s.find('\0')).substr(0, chars);
}

// Little-endian: the loop starts at the highest byte, so 10 27 00 00 in hex gives 10000. The
// unsigned char cast keeps bytes above 127 from being sign-extended into the result.
std::uint32_t u32_at(const std::string& b, std::size_t off) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[off + static_cast<std::size_t>(i)]);
  return v;
}

// A record's caller as a call is told from the next: the name field with
// Ä Ö ä ö as A O a o and a-z in capitals, and the login time at offset 8.
std::string call_of(const std::string& rec) {
  std::string name = rec.substr(24, 34);
  name = name.substr(0, name.find('\0'));
  for (char& c : name) {
    switch (static_cast<unsigned char>(c)) {
      case 0x8E: c = 'A'; break;
      case 0x99: c = 'O'; break;
      case 0x84: c = 'a'; break;
      case 0x94: c = 'o'; break;
      default: break;
    }
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name + '\n' + rec.substr(8, 2);
}

// Line n becomes the marker of node n. "A\n\nB" writes markers for nodes 1 and 3 and removes all
// others, so no marker survives from an earlier input.
void write_markers(const std::string& lines) {
  std::size_t pos = 0;
  for (int n = 1; n <= tarn::kMaxNodes; ++n) {
    std::string line;
    if (pos < lines.size()) {
      std::size_t end = lines.find('\n', pos);
      if (end == std::string::npos) end = lines.size();
      line = lines.substr(pos, end - pos);
      pos = end + 1;
    }
    const std::string name = "bbbsrun." + std::to_string(n);
    if (line.empty()) {
      fuzz::scratch().remove(name);
    } else {
      fuzz::scratch().write(name, line);
    }
  }
}

// The checks after one scan of `status`: every whole record up to node 43
// was copied, and a caller is logged in exactly while the node is active.
void check_scan(const tarn::System& sys, const std::string& status) {
  // A trailing piece shorter than a record is not checked: 130 bytes count as two records.
  const std::size_t records = std::min<std::size_t>(status.size() / kRecord, tarn::kMaxNodes);
  for (std::size_t n = 1; n <= records; ++n) {
    const std::string rec = status.substr((n - 1) * kRecord, kRecord);
    const tarn::NodeState& node = sys.nodes[n];
    fuzz::check(node.speed_mark == static_cast<unsigned char>(rec[2]), "speed_mark copied from offset 2");
    fuzz::check(node.activity == static_cast<unsigned char>(rec[3]), "activity copied from offset 3");
    fuzz::check(node.speed == u32_at(rec, 4), "speed copied from offset 4");
    fuzz::check(node.nick == field_text(rec, 12, 12, 10), "nick: the first 10 characters at offset 12");
    fuzz::check(node.user_name == field_text(rec, 24, 34, 28),
                "user_name: the first 28 characters at offset 24");
    fuzz::check(node.logged_in == (node.activity != 0 ? 1 : 0), "logged in exactly while active");
    fuzz::check(node.login_name.size() <= 28, "login_name is at most 28 characters");
    const std::string marker = fuzz::scratch().read("bbbsrun." + std::to_string(n));
    // An empty read can only mean a missing marker, because write_markers removes the file for an
    // empty line. Markers starting with anything but a capital letter get no check.
    if (marker.empty()) {
      fuzz::check(node.run_state == tarn::RunState::NotRunning, "a missing run marker is 'not running'");
    } else if (marker[0] >= 'A' && marker[0] <= 'Z') {
      fuzz::check(node.run_state == tarn::RunState::Down, "a marker naming no process is 'down'");
    }
  }
}

namespace console = tarn::console;

struct Scene {
  Scene() : term(80, 25), con(term) {
    fuzz::ScratchDir& dir = fuzz::scratch();
    sys.console = &con;
    sys.now = [this] { return clock; };
    sys.wake = [] {};
    sys.sleep = [](int) {};
    sys.config.config_dir = dir.dir();
    sys.config.log_file = dir.file("tarn.log");
    sys.config.lcb_file = dir.file("tarnlcb.ans");
    sys.config.lcb_local = 1;
    sys.config.node_rate = 100;
    sys.config.screen_rate = 100;
    sys.bbbs.node_dir = dir.dir();
    sys.bbbs.data_dir = dir.dir();
    sys.bbbs.user_path = dir.file("bbbsuser.dat");
    sys.bbbs.stat_path = dir.file("bbbsstat.dat");
    sys.bbbs.node_status_path = dir.file("bbbsnode");
  }
  console::HeadlessTerminal term;
  console::Console con;
  tarn::System sys;
  tarn::FeatureStates features{sys};
  std::time_t clock = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Pieces in(data, size);
  fuzz::ScratchDir& dir = fuzz::scratch();
  // A fresh state each time; the files of the last input go.
  auto scene = std::make_unique<Scene>();
  tarn::System& sys = scene->sys;
  sys.bbbs.node_count = in.byte() % tarn::kNodeSlots;
  sys.config.lc_entries = in.byte() % 8;
  sys.config.lcb_entries = static_cast<std::int8_t>(in.byte());
  for (const char* name : {"tarnlcu.dat", "tarnlcu.tmp", "tarnlcb.ans", "tarn.log"}) dir.remove(name);

  dir.write("bbbsuser.dat", in.next());
  dir.write("bbbsstat.dat", in.next());
  write_markers(in.next());

  tarn::MainState ms;
  int logouts = 0;
  // Each node's call as its last scanned record showed it.
  std::array<std::string, tarn::kNodeSlots> caller{};
  for (int scan = 0; scan < kMaxScans; ++scan) {
    const std::string status = scan + 1 < kMaxScans ? in.next() : in.rest();
    dir.write("bbbsnode", status);
    std::array<std::uint8_t, tarn::kNodeSlots> was_logged_in{};
    for (std::size_t n = 0; n < was_logged_in.size(); ++n) was_logged_in[n] = sys.nodes[n].logged_in;

    scene->clock = 1700000000 + 600 * scan;
    tarn::node_status_scan(sys);
    check_scan(sys, status);
    const std::size_t records = std::min<std::size_t>(status.size() / kRecord, tarn::kMaxNodes);
    for (std::size_t n = 1; n <= records; ++n) {
      const std::string now = call_of(status.substr((n - 1) * kRecord, kRecord));
      // A call ends when the node is idle again, or when its record shows
      // another caller or login time (a call that ended unseen).
      if (was_logged_in[n] == 1 && (sys.nodes[n].logged_in == 0 || now != caller[n])) ++logouts;
      caller[n] = now;
    }

    std::lock_guard<tarn::platform::ScreenLock> hold(sys.screen_lock);
    console::Screen& s = scene->con.screen;
    s.move(0, 0);
    tarn::draw_title_bar(sys);
    tarn::draw_table_header(sys);
    tarn::draw_status_line(sys, ms, true);
    tarn::draw_node_rows(sys, ms);
    scene->con.refresh();
    if (in.done()) break;
  }

  const std::string db = dir.read("tarnlcu.dat");
  fuzz::check(db.size() % tarn::kLastCallerRecordSize == 0, "tarnlcu.dat holds whole records");
  fuzz::check(db.size() / tarn::kLastCallerRecordSize <= static_cast<std::size_t>(logouts),
              "no more last-callers records than calls ended");
  for (std::size_t off = 0; off < db.size(); off += tarn::kLastCallerRecordSize) {
    std::int8_t node = static_cast<std::int8_t>(db[off + 120]);
    fuzz::check(node >= 1 && node <= tarn::kMaxNodes, "each record names a node that ended a call");
    for (std::size_t i = off; i < off + 30 && db[i] != '\0'; ++i)
      fuzz::check(db[i] < 'a' || db[i] > 'z', "the name is the upper-case search key");
  }
  const std::string log = dir.read("tarn.log");
  fuzz::check(log.empty() || (log.size() >= 2 && log.compare(log.size() - 2, 2, "\r\n") == 0),
              "the activity log ends with a whole line");
  return 0;
}
