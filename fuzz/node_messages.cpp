// A node's message file through take_node_message. The input is the file.
// Takes go on until none is left: each must hand back the next complete
// record of the file, in order, and leave exactly the records not yet taken;
// the last take also drops a trailing piece shorter than a record.
#include "app/feature_states.h"
#include "messaging/node_messages.h"

#include <cstdint>
#include <memory>
#include <string>

#include "core/state.h"
#include "fuzz_util.h"

namespace {

constexpr std::size_t kRec = 340;

// A text field read by hand: up to its first NUL, at most width - 1 bytes.
std::string field_text(const std::string& rec, std::size_t off, std::size_t width) {
  std::string t = rec.substr(off, width - 1);
  return t.substr(0, t.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ScratchDir& dir = fuzz::scratch();
  auto sys = std::make_unique<tarn::System>();
  tarn::FeatureStates features(*sys);
  sys->sleep = [](int) {};
  sys->bbbs.node_dir = dir.dir();
  const std::string file = fuzz::bytes_of(data, size);
  dir.write("bbbsmsg.1", file);

  const std::size_t records = file.size() / kRec;
  for (std::size_t i = 0; i < records; ++i) {
    tarn::NodeMessage m;
    // The console's takes, which wait for nothing, take turns with the node
    // person's.
    const tarn::TakeWait wait = i % 2 == 0 ? tarn::TakeWait::kWait : tarn::TakeWait::kNoWait;
    fuzz::check(tarn::take_node_message(*sys, 1, [&m](const tarn::NodeMessage& got) { m = got; }, wait) ==
                    tarn::kMessageTaken,
                "a complete record is taken");
    const std::string rec = file.substr(i * kRec, kRec);
    const unsigned from = static_cast<unsigned char>(rec[0]) | (static_cast<unsigned char>(rec[1]) << 8);
    const unsigned kind = static_cast<unsigned char>(rec[2]) | (static_cast<unsigned char>(rec[3]) << 8);
    fuzz::check(m.from_node == from && m.kind == kind, "the numbers are the oldest record's");
    fuzz::check(m.text == field_text(rec, 4, 256), "the text is the oldest record's");
    fuzz::check(m.sender == field_text(rec, 260, 80), "the sender is the oldest record's");
    const std::string left = dir.read("bbbsmsg.1");
    const std::string expected = file.substr((i + 1) * kRec, (records - i - 1) * kRec);
    fuzz::check(left == expected, "the file holds exactly the records not yet taken");
  }
  tarn::NodeMessage m;
  fuzz::check(tarn::take_node_message(*sys, 1, [&m](const tarn::NodeMessage& got) { m = got; }) == tarn::kNoMessage, "no record is left to take");
  fuzz::check(dir.read("bbbsmsg.1") == (records == 0 ? file : std::string()),
              "a file that had records is empty after the last take; a shorter one stays");
  return 0;
}
