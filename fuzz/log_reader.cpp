// The log viewer's backward reader. The input is the log file. What the
// reader hands over, each line as a line feed and its text, must be the
// file's lines from the last to the first, with carriage returns and NULs
// dropped; a last line without a line end counts, lines longer than the
// hand-over buffer and lines across the read blocks come whole, runs longer
// than kLongestLine in pieces from their end.
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_util.h"
#include "screens/log_viewer.h"

namespace {

// The file's lines from the last to the first, as a model apart from the
// reader: a line's start is looked for at most kLongestLine bytes back, and a
// longer run is cut into pieces of that many bytes from its end.
std::string expected_text(const std::string& file) {
  std::string out;
  std::size_t end = file.size();
  if (end == 0) return out;
  if (file[end - 1] == '\n') --end;
  for (;;) {
    std::size_t start = end;
    const std::size_t farthest = end > tarn::kLongestLine ? end - tarn::kLongestLine : 0;
    bool line_feed = false;
    while (start > farthest) {
      if (file[start - 1] == '\n') {
        line_feed = true;
        break;
      }
      --start;
    }
    out += '\n';
    for (std::size_t i = start; i < end; ++i)
      if (file[i] != '\r' && file[i] != '\0') out += file[i];
    if (start == 0) return out;
    end = line_feed ? start - 1 : start;
  }
}

// Takes what the reader stores, as the viewer does, until it has finished.
std::string drain(tarn::LogRing& r) {
  std::string got;
  for (std::string_view bytes = r.ring.peek(); !bytes.empty(); bytes = r.ring.peek()) {
    got += bytes;
    r.ring.consume(bytes.size());
  }
  return got;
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
