// The node person's presence record through register_own_node,
// unregister_own_node and the emergency form a fatal signal writes. The
// input: the own node (one byte, read as signed), then bbbsnode. The file
// keeps its size and every byte outside the own record; the own record, when
// the file holds it, is the one built here at its offsets (activity at 3,
// login time at 8, nick at 12, name at 24); the emergency form writes what
// the ordinary exit writes.
#include <cstdint>
#include <string>

#include "console_system.h"
#include "fuzz_util.h"
#include "messaging/presence.h"

namespace {

constexpr std::size_t kRec = 58;

std::string record(bool on_line) {
  std::string r(kRec, '\0');
  if (on_line) {
    r[3] = 1;
    r[8] = 5;   // 18:05 is 18 * 256 + 5, little-endian
    r[9] = 18;
  }
  const std::string nick = "Tarn/2";
  const std::string name = "v0.24b the node person";
  r.replace(12, nick.size(), nick);
  r.replace(24, name.size(), name);
  return r;
}

// What the file must hold after a write of `rec` for `node`.
std::string expected(const std::string& before, int node, const std::string& rec) {
  if (node < 1) return before;
  const std::size_t at = static_cast<std::size_t>(node - 1) * kRec;
  if (before.size() < at + kRec) return before;
  std::string after = before;
  after.replace(at, kRec, rec);
  return after;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Pieces in(data, size);
  const int node = static_cast<std::int8_t>(in.byte());
  const std::string before = in.rest();
  fuzz::ScratchDir& dir = fuzz::scratch();
  dir.write("bbbsnode", before);

  fuzz::ConsoleSystem cs;
  tarn::System& sys = *cs.sys;
  sys.console = nullptr;
  sys.now = [] { return std::time_t{1703441109}; };  // 24.12.2023 18:05:09 UTC
  sys.config.own_node = node;
  sys.bbbs.node_status_path = dir.file("bbbsnode");

  fuzz::check(tarn::register_own_node(sys) == tarn::kPresenceDone, "the record is written or left alone");
  fuzz::check(dir.read("bbbsnode") == expected(before, node, record(true)), "the start writes the own record only");
  fuzz::check(tarn::unregister_own_node(sys) == tarn::kPresenceDone, "the record is written or left alone");
  const std::string gone = expected(before, node, record(false));
  fuzz::check(dir.read("bbbsnode") == gone, "the exit writes the own record only");

  dir.write("bbbsnode", before);
  tarn::arm_emergency_unregister(sys);
  tarn::emergency_unregister();
  fuzz::check(dir.read("bbbsnode") == gone, "the emergency form writes what the exit writes");
  return 0;
}
