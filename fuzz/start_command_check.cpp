// A node line of tarnext.cfg as --check looks at it: the first byte is the
// line's flag character, the rest its command (one line, up to a NUL, as the
// reading gives it). Whatever the line (without control bytes, which are
// shown escaped), the line --check offers as the one that works has nothing
// left to point out.
#include <string>
#include <vector>

#include "app/check.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Pieces in(data, size);
  const char flag = static_cast<char>(in.byte());
  std::string command = in.rest();
  command = command.substr(0, command.find_first_of(std::string("\n\0", 2)));
  if (flag == '\n' || flag == '\0' || flag == '#') return 0;
  // Control bytes are shown as \xNN, so the line shown is not the line
  // itself: the property holds for the others.
  bool shown_as_is = static_cast<unsigned char>(flag) >= 0x20 && flag != 0x7F;
  for (char ch : command) shown_as_is = shown_as_is && static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F;
  for (const char* interpreter : {"/bin/sh", "/usr/bin/env"}) {
    const std::vector<std::string> lines = tarn::start_command_problems(interpreter, flag, command);
    if (lines.empty()) continue;
    const std::string& works = lines.back();
    fuzz::check(!works.empty(), "the line that works is not empty");
    if (!shown_as_is) continue;
    fuzz::check(tarn::start_command_problems(interpreter, works[0], works.substr(1)).empty(),
                "the line that works has nothing left to point out");
  }
  return 0;
}
