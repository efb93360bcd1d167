#include "core/config.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/le.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/trust.h"

namespace tarn {
namespace {

using platform::Access;
using platform::File;
using platform::Mode;
using platform::Share;

// Widths of the text settings; longer values are cut.
constexpr std::size_t kBbsDirWidth = 71;
constexpr std::size_t kLogFileWidth = 263;
constexpr std::size_t kLcbFileWidth = 71;
constexpr std::size_t kNumberWidth = 68;
constexpr std::size_t kDataDirWidth = 75;
constexpr std::size_t kNodeDirWidth = 71;
constexpr std::size_t kBulletinDirWidth = 71;
constexpr std::size_t kNodeLogWidth = 69;
// The least pause between two tips, in seconds.
constexpr std::int32_t kLeastTipInterval = 10;

// A number setting: the decimal conversion kept as a 32-bit integer (an
// overlong number wraps as a 32-bit integer would).
std::int32_t decimal(const std::string& s) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(platform::parse_decimal(s)));
}

std::int8_t low_byte(std::int32_t v) { return static_cast<std::int8_t>(static_cast<std::uint8_t>(v & 0xFF)); }

// Whether a number line holds digits after its blanks and sign.
bool has_digits(const std::string& s) {
  std::size_t i = s.find_first_not_of(" \t\v\f\r");
  if (i == std::string::npos) return false;
  if (s[i] == '+' || s[i] == '-') ++i;
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// What the decimal conversion of a number line passes over after its
// number: everything but blanks and a "#" comment, with control bytes as
// \xNN. Empty when the line holds nothing else, or no number at all.
std::string ignored_after_number(const std::string& s) {
  const auto blank = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == digits) return "";
  std::size_t end = s.size();
  // A comment begins at a "#" that only blanks part from the number.
  for (std::size_t j = i; j < s.size(); ++j) {
    if (s[j] == '#' && (j == i || blank(s[j - 1]))) {
      end = j;
      break;
    }
  }
  while (i < end && blank(s[i])) ++i;
  while (end > i && blank(s[end - 1])) --end;
  return platform::escape_control(std::string_view(s).substr(i, end - i));
}

// A number line (3 to 16) read as a start reads it: the decimal conversion
// of its first characters. Where the value cannot mean what it says, the
// line is refused (`src->refusal`): text without digits ("two minutes" would
// be 0, and a tip interval of 0 floods the callers) or digits that a "," or
// "." joins to more digits ("1,000" would be 1). A unit or a comment after
// the number, and an empty line (0), are read as before and only named.
std::int32_t read_number(const std::string& value, int line, SettingSource* src) {
  const std::int32_t n = decimal(value.substr(0, kNumberWidth));
  if (src == nullptr) return n;
  const auto refuse = [&](const std::string& why) {
    src->refusal = why;
    src->notes.push_back(platform::format("refused: %s (a start would read %d)", why.c_str(), n));
  };
  if (!has_digits(value)) {
    if (value.find_first_not_of(" \t\v\f\r") == std::string::npos) {
      src->notes.push_back("empty: 0 is used");
    } else {
      refuse("text but no digits");
    }
    return n;
  }
  std::size_t end = value.find_first_of("0123456789");
  end = value.find_first_not_of("0123456789", end);
  if (end != std::string::npos && end + 1 < value.size() && (value[end] == ',' || value[end] == '.') &&
      value[end + 1] >= '0' && value[end + 1] <= '9') {
    refuse(platform::format("a \"%c\" between digits", value[end]));
    return n;
  }
  // A start takes the number and passes over the rest: told, not corrected.
  if (const std::string rest = ignored_after_number(value); !rest.empty()) {
    src->notes.push_back(platform::format("%s: read as %d; '%s' ignored",
                                          kSettingNames[static_cast<std::size_t>(line - 1)], n, rest.c_str()));
  }
  return n;
}

void set_setting(Config& c, int line, const std::string& value, SettingSource* src) {
  auto note = [&](std::string text) {
    if (src != nullptr) src->notes.push_back(std::move(text));
  };
  // A text ends at its first NUL, as every use of it reads it (a path with a
  // NUL inside would name another file to the system than it shows).
  auto text = [&](std::size_t width) {
    const std::size_t nul = value.find('\0');
    if (nul != std::string::npos && nul < width) {
      note("ends at a NUL byte after " + std::to_string(nul) + " characters");
      return value.substr(0, nul);
    }
    if (value.size() > width) note("cut at its width of " + std::to_string(width) + " characters");
    return value.substr(0, width);
  };
  const std::int32_t n = line >= 3 && line <= 16 ? read_number(value, line, src) : 0;
  auto byte = [&] {
    const std::int8_t b = low_byte(n);
    if (b != n) note(std::to_string(n) + " does not fit one byte: " + std::to_string(b) + " is used");
    return b;
  };
  switch (line) {
    case 1: c.bbs_dir = text(kBbsDirWidth); break;
    case 2: c.log_file = text(kLogFileWidth); break;
    case 3: c.saver_timeout = n; break;
    case 4: c.node_rate = n; break;
    case 5: c.screen_rate = n; break;
    case 6: c.lc_entries = n; break;
    case 7: c.lc_per_node = n; break;
    case 8: c.language = byte(); break;
    case 9: c.color_scheme = byte(); break;
    case 10: c.own_node = n; break;
    case 11: c.tip_interval = n; break;
    case 12: c.tips_local = n; break;
    case 13: c.restart_delay = n; break;
    case 14: c.restart_mode = n; break;
    case 15: c.lcb_entries = n; break;
    case 16: c.lcb_local = byte(); break;
    case 17: c.lcb_file = text(kLcbFileWidth); break;
    default: break;
  }
}

// One range correction: `value` outside what the setting allows becomes
// `to`, noted against setting `line`.
template <typename T>
void correct(T& value, bool out_of_range, T to, const char* why, ConfigSources* sources, int line) {
  if (!out_of_range) return;
  if (sources != nullptr) {
    sources->settings[static_cast<std::size_t>(line - 1)].notes.push_back(
        std::to_string(value) + " " + why + ": " + std::to_string(to) + " is used");
  }
  value = to;
}

}  // namespace

Config parse_tarn_cfg(const std::string& text, ConfigSources* sources) {
  Config c;
  std::size_t i = 0;
  int line = 0;
  int file_line = 0;
  while (i < text.size() && line < kSettingCount) {
    ++file_line;
    char first = text[i];
    if (first == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      if (i < text.size()) ++i;
      continue;
    }
    ++line;
    std::size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    const std::string value = text.substr(i, end - i);
    SettingSource* src = nullptr;
    if (sources != nullptr) {
      src = &sources->settings[static_cast<std::size_t>(line - 1)];
      src->line = file_line;
      src->raw = value;
    }
    set_setting(c, line, value, src);
    i = end < text.size() ? end + 1 : end;
  }
  if (sources != nullptr) sources->setting_lines = line;
  parse_named_settings(text, i, file_line + 1, c.named, sources != nullptr ? &sources->named : nullptr);
  correct(c.node_rate, c.node_rate < 100, 100, "is below 100", sources, 4);
  correct(c.screen_rate, c.screen_rate < 100, 100, "is below 100", sources, 5);
  correct<std::int8_t>(c.color_scheme, c.color_scheme < 0 || c.color_scheme > 3, 0, "is outside 0 to 3", sources, 9);
  correct(c.restart_mode, c.restart_mode < 0 || c.restart_mode > 2, 0, "is outside 0 to 2", sources, 14);
  correct(c.restart_delay, c.restart_delay < 1, 1, "is below 1", sources, 13);
  // No caller gets more than one tip per 10 s: 0 would send them without a
  // pause. Negative values keep the tips off.
  correct(c.tip_interval, c.tip_interval >= 0 && c.tip_interval < kLeastTipInterval, kLeastTipInterval,
          "is below 10 seconds", sources, 11);
  if (sources != nullptr && !c.bbs_dir.empty() && c.bbs_dir.back() != '/') {
    sources->settings[0].notes.push_back("does not end with \"/\": the BBS files are looked for as " + c.bbs_dir +
                                         "bbbscfg4.000");
  }
  return c;
}

std::string number_meaning(const Config& c, int line) {
  using platform::format;
  const auto plural = [](std::int32_t n, const char* one, const char* many) {
    return format("%d %s", n, n == 1 ? one : many);
  };
  switch (line) {
    case 3:
      return c.saver_timeout > 0 ? "the screen blanks after " + plural(c.saver_timeout, "second", "seconds") +
                                       " without a key"
                                 : std::string("the screen never blanks");
    case 4: return format("a scan of the nodes every %d ms", c.node_rate);
    case 5: return format("a screen tick of %d ms", c.screen_rate);
    case 6:
      if (c.lc_entries < 0) return "every call kept in tarnlcu.dat";
      if (c.lc_entries <= 1) return "only the last call kept in tarnlcu.dat";
      return format("%d calls kept in tarnlcu.dat", c.lc_entries);
    case 7: return plural(c.lc_per_node, "call", "calls") + " shown per node on the last-callers screen";
    case 8: return c.language == 0 ? std::string("bulletins without a language suffix")
                                   : format("bulletins of language %d", c.language);
    case 9: return format("colour scheme %d", c.color_scheme);
    case 10: return c.own_node == -1 ? std::string("no node person") : format("the node person on node %d", c.own_node);
    case 11: return tips_enabled(c) ? "a tip every " + plural(c.tip_interval, "second", "seconds") : "no tips";
    case 12: return c.tips_local == 1 ? "tips to local users too" : "tips to remote users only";
    case 13: return "a restart after " + plural(c.restart_delay, "minute", "minutes") + " out of the running state";
    case 14:
      return c.restart_mode == 1   ? "restarts of the nodes found down"
             : c.restart_mode == 2 ? "restarts of every node not running"
                                   : "no restarts";
    case 15: return c.lcb_entries == -1 ? std::string("no bulletin")
                                        : plural(c.lcb_entries, "row", "rows") + " in the last-callers bulletin";
    case 16: return c.lcb_local == 1 ? "local calls in the bulletin" : "no local calls in the bulletin";
    default: return "";
  }
}

std::string refused_numbers_message(const Config& c, const ConfigSources& sources) {
  std::string lines;
  for (int i = 2; i < 16; ++i) {
    const SettingSource& s = sources.settings[static_cast<std::size_t>(i)];
    if (s.refusal.empty()) continue;
    const std::string shown = platform::escape_control(s.raw);
    lines += platform::format("ERROR: %s line %d, %s, holds \"%s\": %s. Read as %d, it would mean %s.\n",
                              sources.path.c_str(), s.line, kSettingNames[static_cast<std::size_t>(i)], shown.c_str(),
                              s.refusal.c_str(), decimal(s.raw.substr(0, kNumberWidth)), number_meaning(c, i + 1).c_str());
  }
  if (lines.empty()) return lines;
  return "\n" + lines + "Write a whole number, alone or followed by a blank and a comment.\n\n";
}

bool read_bbbs_file(const std::string& path, BbbsConfig& bbbs, int node, const platform::SleepFn& sleep) {
  File f;
  if (!platform::open_retry(f, path, Access::Read, Share::DenyWrite, Mode::Binary, platform::kBusyFileRetry,
                            sleep)) {
    return false;
  }
  unsigned char header[3];
  std::string data;
  while (f.read_exact(header, 3)) {
    std::uint16_t type = le::u16(header, 0);
    std::size_t len = header[2];
    // The node count record carries twice its stated length.
    std::size_t size = (node == 0 && type == 0x0024) ? 2 * len : len;
    data.assign(size, '\0');
    // A record cut short by the end of the file still counts with the bytes
    // it has; the next header then cannot be read and the reading ends.
    if (size > 0) f.read(data.data(), size);
    const auto* d = reinterpret_cast<const unsigned char*>(data.data());
    auto text = [&](std::size_t width) { return le::text(d, 0, size, width); };
    if (node != 0) {
      if (type == 0x0008) bbbs.node_log_file[static_cast<std::size_t>(node)] = text(kNodeLogWidth);
      continue;
    }
    switch (type) {
      case 0x000A: bbbs.data_dir = text(kDataDirWidth); break;
      case 0x000E: bbbs.node_dir = text(kNodeDirWidth); break;
      case 0x0024:
        if (size >= 2) bbbs.node_count = le::u16(d, 0);
        break;
      case 0x005D:
      case 0x005E:
        if (size >= 1 && d[0] == 1) ++bbbs.extra_nodes;
        break;
      case 0x0116: bbbs.bulletin_dir = text(kBulletinDirWidth); break;
      case 0x020E: bbbs.node_log_file[0] = text(kNodeLogWidth); break;
      default: break;
    }
  }
  return true;
}

ConfigError load_config(Config& cfg, BbbsConfig& bbbs, const platform::SleepFn& sleep, ConfigSources* sources) {
  ConfigError err;
  std::string text;
  std::string found;
  std::string opened;
  platform::FileOwnership owner;
  if (!platform::read_config_text("tarn.cfg", text, found, &opened, &owner)) {
    err.failed = true;
    err.file = "tarn.cfg";
    err.message =
        "\nERROR: tarn.cfg not found! It must either be in the current directory or in a "
        "directory pointed by the PATH environment variable.\n\n";
    return err;
  }
  ConfigSources own_sources;
  ConfigSources& src = sources != nullptr ? *sources : own_sources;
  cfg = parse_tarn_cfg(text, &src);
  cfg.config_dir = platform::directory_of(found);
  src.path = opened;
  // A file that others could have written or put in its place is not
  // obeyed: its start commands would run as the console's user.
  if (const std::string why = platform::config_file_distrust(opened, owner, platform::trusted_owners(cfg.bbs_dir));
      !why.empty()) {
    err.failed = true;
    err.to_stderr = true;
    err.file = opened;
    err.message = platform::distrust_message(opened, why);
    return err;
  }
  err.settings_read = true;
  if (std::string refused = refused_numbers_message(cfg, src); !refused.empty()) {
    err.failed = true;
    err.to_stderr = true;
    err.file = opened;
    err.message = std::move(refused);
    return err;
  }

  auto missing = [&](const std::string& path) {
    err.failed = true;
    err.to_stderr = true;
    err.key_wait = true;
    err.file = path;
    err.message = "\nERROR: " + path + " not found! Check that your tarn.cfg is up-to-date!\n" +
                  "\n...press any key to continue\n\n";
    return err;
  };

  std::string system_file = cfg.bbs_dir + "bbbscfg4.000";
  if (!read_bbbs_file(system_file, bbbs, 0, sleep)) return missing(system_file);
  platform::to_native_separators(bbbs.data_dir);
  platform::to_native_separators(bbbs.node_dir);
  platform::to_native_separators(bbbs.bulletin_dir);
  bbbs.stat_path = bbbs.data_dir + "bbbsstat.dat";
  bbbs.user_path = bbbs.data_dir + "bbbsuser.dat";
  bbbs.node_status_path = bbbs.node_dir + "bbbsnode";
  platform::to_native_separators(bbbs.node_log_file[0]);

  if (bbbs.node_count > kMaxNodes) {
    err.failed = true;
    err.file = system_file;
    err.message = platform::format("\nERROR: %s configures %d nodes, but Tarn/2 watches at most %d nodes!\n\n",
                                   system_file.c_str(), bbbs.node_count, kMaxNodes);
    return err;
  }
  for (int n = 1; n <= bbbs.node_count; ++n) {
    std::string node_file = cfg.bbs_dir + platform::format("bbbscfg4.%3.3d", n);
    if (!read_bbbs_file(node_file, bbbs, n, sleep)) return missing(node_file);
    platform::to_native_separators(bbbs.node_log_file[static_cast<std::size_t>(n)]);
  }
  return err;
}

}  // namespace tarn
