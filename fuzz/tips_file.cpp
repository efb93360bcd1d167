// The tips file through send_next_tip. The input is tarntips.txt. Tips are
// sent to the one user on line until the end of the file comes; the user's
// message file must then hold the file's lines in order (read in text mode,
// a line ending at CR or LF; at most 79 characters each, up to a NUL),
// each line as records of at most 70 characters.
#include "messaging/tips.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/feature_states.h"
#include "core/state.h"
#include "fuzz_util.h"

namespace {

constexpr std::size_t kRec = 340;
// Each tip reads the file from its start: enough lines to see every path,
// few enough to keep a run quick.
constexpr std::size_t kMostTips = 64;

std::vector<std::string> lines_of(const std::string& raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text += raw[i];
  }
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ScratchDir& dir = fuzz::scratch();
  auto sys = std::make_unique<tarn::System>();
  tarn::FeatureStates features(*sys);
  sys->sleep = [](int) {};
  sys->config.config_dir = dir.dir();
  sys->config.own_node = 1;
  sys->bbbs.node_dir = dir.dir();
  sys->bbbs.node_count = 2;
  tarn::NodeState& user = sys->nodes[2];
  user.logged_in = 1;
  user.user_present = 1;
  user.speed = 28800;
  user.login_name = "JOHN DOE";
  dir.remove("tarnntip.lst");
  dir.remove("bbbsmsg.2");
  const std::string file = fuzz::bytes_of(data, size);
  dir.write("tarntips.txt", file);

  const std::vector<std::string> lines = lines_of(file);
  const std::size_t tips = std::min(lines.size(), kMostTips);
  for (std::size_t i = 0; i < tips; ++i)
    fuzz::check(tarn::send_next_tip(*sys), "every line of the file is a tip");
  if (tips == lines.size()) {
    fuzz::check(!tarn::send_next_tip(*sys), "no tip past the file's end");
    fuzz::check(sys->messaging->tip_index == 0, "the next round starts again at the first line");
  }

  std::string expected;
  for (std::size_t i = 0; i < tips; ++i) {
    std::string tip = lines[i].substr(0, tarn::kTipChars);
    tip = tip.substr(0, tip.find('\0'));
    std::size_t at = 0;
    do {
      std::string rec(kRec, '\0');
      rec[0] = 1;
      rec[2] = 16;
      rec.replace(4, std::min<std::size_t>(70, tip.size() - at), tip, at, 70);
      rec.replace(260, 6, "Tarn/2");
      expected += rec;
      at += 70;
    } while (at < tip.size());
  }
  fuzz::check(dir.read("bbbsmsg.2") == expected, "the user got the file's lines in order, whole records");
  return 0;
}
