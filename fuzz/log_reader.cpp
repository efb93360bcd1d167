// The log viewer's backward reader. The input is the log file. What the
// reader hands over, each line as a line feed and its text, must be the
// file's lines from the last to the first, with carriage returns and NULs
// dropped; a last line without a line end counts, lines longer than the
// hand-over buffer and lines across the read blocks come whole.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_util.h"
#include "screens/log_viewer.h"

namespace {

std::string expected_text(const std::string& file) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : file) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r' && c != '\0') {
      line += c;
    }
  }
  if (!file.empty() && file.back() != '\n') lines.push_back(line);
  std::string out;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) out += "\n" + *it;
  return out;
}

// Takes what the reader stores, as the viewer does, until it has finished.
std::string drain(tarn::LogRing& r) {
  std::string got;
  std::unique_lock<std::mutex> lk(r.ring_lock);
  for (;;) {
    r.changed.wait(lk, [&] { return r.ring_state != tarn::RingState::RingIdle; });
    while (r.waiting > 0) {
      got += r.ring[r.read_pos];
      r.read_pos = (r.read_pos + 1) % tarn::kRingSize;
      --r.waiting;
    }
    if (r.ring_state == tarn::RingState::RingFinished) return got;
    r.ring_state = tarn::RingState::RingIdle;
    r.gate_open = true;
    r.changed.notify_all();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ScratchDir& dir = fuzz::scratch();
  const std::string file = fuzz::bytes_of(data, size);
  dir.write("node.log", file);
  tarn::LogRing ring(dir.file("node.log"), [](int) {});
  std::thread reader([&ring] { tarn::log_reader_thread(ring); });
  const std::string got = drain(ring);
  reader.join();
  fuzz::check(got == expected_text(file), "the lines come newest first, whole, without CR and NUL");
  fuzz::check(ring.bytes_read.load() >= static_cast<std::int64_t>(file.size()), "every byte was read");
  return 0;
}
