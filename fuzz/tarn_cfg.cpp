// tarn.cfg: the input is the file. It is read as start-up reads it (text
// mode, deny-write, from the current directory) and parsed into Config.
#include <algorithm>
#include <string>

#include "core/config.h"
#include "platform/path.h"
#include "fuzz_util.h"
#include "platform/path.h"

namespace {


// The first line that is not a comment, or nothing when there is none.
std::string first_setting_line(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find('\n', i);
    // A last line without a line feed runs to the end of the text; i then becomes size + 1, which
    // ends the loop.
    if (end == std::string::npos) end = text.size();
    // An empty line counts as a setting line: for "#a\n\nx" the second pass has i and end both at
    // 3 and returns an empty string, not "x".
    if (text[i] != '#') return text.substr(i, end - i);
    i = end + 1;
  }
  return std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw = fuzz::bytes_of(data, size);
  fuzz::scratch().write("tarn.cfg", raw);
  // The read below uses the bare name, so the scratch directory has to be the current one first.
  fuzz::InDir in_scratch(fuzz::scratch().dir());

  std::string text;
  std::string found;
  fuzz::check(tarn::platform::read_config_text("tarn.cfg", text, found), "tarn.cfg in the current directory is read");
  fuzz::check(found == "tarn.cfg", "found in the current directory it is the bare name");
  fuzz::check(text == fuzz::text_mode(raw), "the text is the file with CR LF turned into LF");

  tarn::ConfigSources src;
  tarn::Config c = tarn::parse_tarn_cfg(text, &src);
  fuzz::check(c.tip_interval < 0 || c.tip_interval >= 10, "tips are off or at least 10 s apart");
  bool refused = false;
  for (std::size_t i = 2; i < 16; ++i) {
    const tarn::SettingSource& s = src.settings[i];
    // An empty refusal text means the line was accepted, so there is nothing to justify.
    if (s.refusal.empty()) continue;
    refused = true;
    fuzz::check(s.raw.find_first_not_of(" \t\v\f\r") != std::string::npos, "an empty number line is not refused");
    std::size_t first = s.raw.find_first_not_of(" \t\v\f\r");
    // Only one sign is skipped: in " -12" first moves on to the 1, while in "+-5" it stops at the
    // minus, which then counts as a non-digit.
    if (first != std::string::npos && (s.raw[first] == '+' || s.raw[first] == '-')) ++first;
    // A refusal is accepted for a sign with nothing after it, or when some later character is no
    // digit. "12 " passes through its trailing blank; a refused "-12" fails here.
    fuzz::check(first >= s.raw.size() || s.raw.find_first_not_of("0123456789", first) != std::string::npos,
                "a number line of a sign and digits alone is not refused");
  }
  // Both sides are truth values: the message must be empty exactly when the loop saw no refusal.
  fuzz::check(tarn::refused_numbers_message(c, src).empty() == !refused, "the message names the refused lines");
  fuzz::check(c.node_rate >= 100 && c.screen_rate >= 100, "both rates are at least 100");
  const tarn::NamedSettings& named = c.named;
  fuzz::check(named.syslog == 0 || named.syslog == 1, "syslog is 0 or 1");
  fuzz::check(named.status_names == 0 || named.status_names == 1, "status_names is 0 or 1");
  fuzz::check(named.alert_restarts >= 0 && named.alert_quiet >= 0 && named.alert_free_mb >= 0,
              "no alert number is negative");
  fuzz::check(named.alert_command.size() <= 512 && named.status_json.size() <= 263 &&
                  named.status_html.size() <= 263 && named.metrics_file.size() <= 263,
              "the named texts are cut at their widths");
  fuzz::check(c.color_scheme >= 0 && c.color_scheme <= 3, "the colour scheme is 0 to 3");
  fuzz::check(c.restart_mode >= 0 && c.restart_mode <= 2, "the restart mode is 0 to 2");
  fuzz::check(c.restart_delay >= 1, "the restart delay is at least 1");
  fuzz::check(c.bbs_dir.size() <= 71 && c.log_file.size() <= 263 && c.lcb_file.size() <= 71,
              "the texts are cut at their widths");
  // A std::string can carry a NUL, but a C path call stops at it and would open another file than
  // the whole string names.
  for (const std::string* s : {&c.bbs_dir, &c.log_file, &c.lcb_file}) {
    fuzz::check(s->find('\n') == std::string::npos, "no text holds a line feed");
    fuzz::check(s->find('\0') == std::string::npos, "no text holds a NUL, so paths mean what they show");
  }
  const std::string first = first_setting_line(text);
  // Without a NUL, find gives npos and the minimum is 71, so an 80-character line is cut to 71; a
  // NUL at index 5 leaves 5 characters.
  fuzz::check(c.bbs_dir == first.substr(0, std::min<std::size_t>(first.find('\0'), 71)),
              "bbs_dir is the first setting line, blanks and all");
  fuzz::check(c.config_dir.empty(), "parsing leaves config_dir to the search");
  return 0;
}
