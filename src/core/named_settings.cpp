/*
 * Reads `name = value` lines into a NamedSettings and turns the values back into text for display.
 * A line is split into name and value, the name is looked up to get an index, and the index picks
 * the field with its range or width. The name table, the setter and the text function share that
 * index order, so a setting is added or moved in all of them together. A number that cannot be
 * used leaves its field as it was. When sources are given, they take the line, the raw value and
 * the notes.
 */
#include "core/named_settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/format.h"

namespace tarn {
namespace {

// Widths of the texts: a path as long as log_file's, a command as long as a
// node's start command.
constexpr std::size_t kPathWidth = 263;
constexpr std::size_t kCommandWidth = 512;

// '\r' counts as a blank, so a carriage return left before the line feed is trimmed off the value.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// `to` is one past the last character; a stretch of nothing but blanks gives an empty string.
std::string trimmed(const std::string& s, std::size_t from, std::size_t to) {
  while (from < to && blank(s[from])) ++from;
  while (to > from && blank(s[to - 1])) --to;
  return s.substr(from, to - from);
}

bool name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// A whole decimal number, nothing else on the line.
bool whole_number(const std::string& v, std::int32_t& out) {
  // strtol would give 0 for an empty text with `end` at the terminator, which the test below would
  // take for a good number.
  if (v.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so a stale error would refuse
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  // "12abc" stops at 'a' and is refused. The 32-bit limits matter where long is 64 bits wide,
  // since errno stays 0 there for 3000000000.
  if (errno != 0 || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return false;
  out = static_cast<std::int32_t>(n);
  return true;
}

// The fallback is what the field holds on entry: the default, or the value of an earlier line with
// the same name.
void set_number(std::int32_t& field, const std::string& value, std::int32_t low, std::int32_t high,
                std::vector<std::string>* notes) {
  std::int32_t n = 0;
  const std::int32_t fallback = field;
  auto note = [&](const std::string& why) {
    if (notes != nullptr) notes->push_back(why + ": " + std::to_string(fallback) + " is used");
  };
  if (!whole_number(value, n)) return note("not a whole number");
  if (n < low || n > high) {
    // With no real upper limit only the lower one can be broken: alert_restarts = -1 notes "-1 is
    // below 0: 3 is used", while syslog = 2 notes "2 is outside 0 to 1: 0 is used".
    return note(high == INT32_MAX ? std::to_string(n) + " is below " + std::to_string(low)
                                  : std::to_string(n) + " is outside " + std::to_string(low) + " to " +
                                        std::to_string(high));
  }
  field = n;
}

void set_text(std::string& field, const std::string& value, std::size_t width, std::vector<std::string>* notes) {
  std::string v = value;
  const std::size_t nul = v.find('\0');
  // The NUL cut comes first, so the width is measured on what is left and a value can earn both
  // notes.
  if (nul != std::string::npos) {
    v.resize(nul);
    if (notes != nullptr) notes->push_back("ends at a NUL byte after " + std::to_string(nul) + " characters");
  }
  if (v.size() > width) {
    v.resize(width);
    if (notes != nullptr) notes->push_back("cut at its width of " + std::to_string(width) + " characters");
  }
  field = v;
}

// `index` is the position in kNamedSettingNames; an index outside the table changes nothing.
void set_named(NamedSettings& s, int index, const std::string& value, std::vector<std::string>* notes) {
  switch (index) {
    case 0: set_text(s.alert_command, value, kCommandWidth, notes); break;
    case 1: set_number(s.alert_restarts, value, 0, INT32_MAX, notes); break;
    case 2: set_number(s.alert_free_mb, value, 0, INT32_MAX, notes); break;
    case 3: set_number(s.alert_quiet, value, 0, INT32_MAX, notes); break;
    case 4: set_number(s.syslog, value, 0, 1, notes); break;
    case 5: set_text(s.status_json, value, kPathWidth, notes); break;
    case 6: set_text(s.status_html, value, kPathWidth, notes); break;
    case 7: set_number(s.status_names, value, 0, 1, notes); break;
    case 8: set_text(s.metrics_file, value, kPathWidth, notes); break;
    default: break;
  }
}

}  // namespace

void parse_named_settings(const std::string& text, std::size_t from, int first_line, NamedSettings& out,
                          NamedSources* sources) {
  int line = first_line;
  // The line count goes up in the loop header, so lines passed over by `continue` are counted too
  // and the warnings give true line numbers.
  for (std::size_t i = from; i < text.size(); ++line) {
    std::size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    const std::size_t start = i;
    // Moved on before any `continue`, or a skipped line would be read again forever.
    i = end + 1;
    // `name = value`: a name of lower-case letters, digits and underscores
    // from the first column, blanks, "=", the value; anything else is
    // passed over as every line after the seventeenth always was.
    std::size_t p = start;
    while (p < end && name_char(text[p])) ++p;
    // An empty line, a comment sign, a leading blank or a capital in the first column ends here
    // without a warning.
    if (p == start) continue;
    const std::string name = text.substr(start, p - start);
    while (p < end && blank(text[p])) ++p;
    // "sysLog = 1" also passes silently: the name stops at "sys" and the next character is 'L',
    // not "=".
    if (p == end || text[p] != '=') continue;
    const std::string value = trimmed(text, p + 1, end);
    int index = -1;
    for (int k = 0; k < kNamedSettingCount; ++k) {
      if (name == kNamedSettingNames[static_cast<std::size_t>(k)]) index = k;
    }
    if (index < 0) {
      if (sources != nullptr) {
        sources->warnings.push_back(
            platform::format("line %d: unknown setting \"%s\": ignored", line, name.c_str()));
      }
      continue;
    }
    std::vector<std::string>* notes = nullptr;
    if (sources != nullptr) {
      NamedSettingSource& src = sources->settings[static_cast<std::size_t>(index)];
      if (src.line != 0) {
        // Only a warning: the later line is still applied below, and its line number, raw value
        // and notes replace those of the earlier one.
        sources->warnings.push_back(platform::format("line %d: %s named again (first on line %d): the later value is used",
                                                     line, name.c_str(), src.line));
      }
      src.line = line;
      src.raw = value;
      src.notes.clear();
      notes = &src.notes;
    }
    set_named(out, index, value, notes);
  }
}

// Compares values, so a line that sets a default, such as alert_quiet = 15, does not count here;
// the overload for sources does count it, by its line number.
bool any_named(const NamedSettings& s) {
  const NamedSettings d;
  return s.alert_command != d.alert_command || s.alert_restarts != d.alert_restarts ||
         s.alert_free_mb != d.alert_free_mb || s.alert_quiet != d.alert_quiet || s.syslog != d.syslog ||
         s.status_json != d.status_json || s.status_html != d.status_html || s.status_names != d.status_names ||
         s.metrics_file != d.metrics_file;
}

bool any_named(const NamedSources& src) {
  if (!src.warnings.empty()) return true;
  for (const NamedSettingSource& s : src.settings)
    if (s.line != 0) return true;
  return false;
}

std::string named_setting_text(const NamedSettings& s, int index) {
  auto text = [](const std::string& v, const char* none) { return v.empty() ? std::string(none) : "\"" + v + "\""; };
  switch (index) {
    case 0: return text(s.alert_command, "(none: no alerts are run)");
    case 1: return std::to_string(s.alert_restarts);
    case 2: return s.alert_free_mb == 0 ? std::string("0 (free space is not watched)") : std::to_string(s.alert_free_mb);
    case 3: return std::to_string(s.alert_quiet);
    case 4: return s.syslog == 1 ? std::string("1 (on)") : std::string("0 (off)");
    case 5: return text(s.status_json, "(none: not written)");
    case 6: return text(s.status_html, "(none: not written)");
    case 7: return s.status_names == 1 ? std::string("1 (names and nicks)") : std::string("0 (nicks only)");
    case 8: return text(s.metrics_file, "(none: not written)");
    default: return "";
  }
}

}  // namespace tarn
