// What a node start reads from outside: a /proc/PID/stat text (the start
// time of the process a run marker names), a /proc/self/cgroup text (the
// service the console runs in) and the end of a node's output (shown to the
// operator). The input is three length-prefixed pieces, one each.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "monitor/run_state.h"
#include "platform/process.h"
#include "platform/service_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Pieces in(data, size);
  const std::string stat = in.next();
  const std::string cgroup = in.next();
  const std::string output = in.next();

  std::uint64_t ticks = 0;
  if (tarn::platform::parse_stat_start_ticks(stat, ticks)) {
    const std::size_t name_end = stat.rfind(')');
    fuzz::check(name_end != std::string::npos, "a start time comes after the name");
    fuzz::check(stat.find(std::to_string(ticks), name_end) != std::string::npos,
                "the start time is a number written after the name");
  } else {
    fuzz::check(ticks == 0, "a text without a start time leaves the value alone");
  }

  const std::string unit = tarn::platform::system_service_of_cgroup(cgroup);
  if (!unit.empty()) {
    fuzz::check(unit.size() > 8 && unit.substr(unit.size() - 8) == ".service", "the unit found is a service");
    fuzz::check(unit.rfind("user@", 0) != 0, "a user's own manager is no system service");
    fuzz::check(unit.find('/') == std::string::npos && unit.find('\n') == std::string::npos,
                "the unit is one path component");
    fuzz::check(cgroup.find(unit) != std::string::npos, "the unit is named in the text");
  }

  for (std::size_t max : {std::size_t{0}, std::size_t{1}, std::size_t{80}, std::size_t{4096}}) {
    const std::string tail = tarn::output_tail(output, max);
    fuzz::check(tail.size() <= max, "the tail keeps to its size");
    for (char c : tail) {
      const unsigned char b = static_cast<unsigned char>(c);
      fuzz::check(b >= 0x20 && b != 0x7F, "no control byte reaches the operator's window");
    }
  }
  return 0;
}
