// tarnext.cfg and the command-line splitting of a start command. The input's
// first byte is the node count, the rest the file's text; every command the
// parser keeps is then split into words, and so is the whole text.
#include <string>
#include <vector>

#include "app/feature_states.h"
#include "core/state.h"
#include "fuzz_util.h"
#include "monitor/run_state.h"
#include "platform/process.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::vector<std::string> blank_split(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (is_blank(c)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// A word as a quoted stretch that the splitter gives back unchanged: a run of
// backslashes before a quote (or before the closing quote) is doubled, and
// the quote itself escaped.
std::string quote(const std::string& word) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

void check_split(const std::string& line) {
  std::vector<std::string> words = tarn::platform::split_command_line(line);
  if (line.find_first_of("\"\\") == std::string::npos) {
    fuzz::check(words == blank_split(line),
                "without quotes and backslashes the words are the blank-separated ones");
  }
  std::string joined;
  for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + quote(w);
  fuzz::check(tarn::platform::split_command_line(joined) == words,
              "the words, quoted and joined again, split into the same words");
}

tarn::System& sys() {
  static tarn::System s;
  static tarn::FeatureStates features(s);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Pieces in(data, size);
  tarn::System& s = sys();
  // A node count as a loaded configuration has it (load_config refuses more
  // than kMaxNodes).
  s.bbbs.node_count = in.byte() % tarn::kNodeSlots;
  const std::string text = in.rest();
  tarn::parse_start_commands(s, text);

  const int last = s.bbbs.node_count < 1 ? 1 : s.bbbs.node_count;
  fuzz::check(s.start_commands[0].start_command.empty() && s.nodes[0].restart_enabled == 0,
              "slot 0 is not a node");
  for (int n = 1; n < tarn::kNodeSlots; ++n) {
    const std::string& command = s.start_commands[static_cast<std::size_t>(n)].start_command;
    const auto flag = s.nodes[static_cast<std::size_t>(n)].restart_enabled;
    fuzz::check(flag == 0 || flag == 1, "the restart flag is 0 or 1");
    if (n > last) {
      fuzz::check(command.empty() && flag == 0, "no node past the node count gets a line");
      continue;
    }
    fuzz::check(command.size() <= tarn::kStartCommandWidth, "a command is cut at its width");
    fuzz::check(command.find('\n') == std::string::npos, "a command is one line");
    fuzz::check(command.find('\0') == std::string::npos, "a command ends at its first NUL");
    fuzz::check(text.find(command) != std::string::npos || command == "-", "a command comes from the text");
    check_split(command);
  }
  check_split(text);
  return 0;
}
