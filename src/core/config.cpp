#include "core/config.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/le.h"
#include "platform/file.h"
#include "platform/path.h"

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

constexpr int kSettingLines = 17;

// The standard decimal conversion: leading white space, an optional sign,
// digits up to the first non-digit. Wraps like a 32-bit integer.
std::int32_t decimal(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\v' || s[i] == '\f' || s[i] == '\r'))
    ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::uint32_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10u + static_cast<std::uint32_t>(s[i++] - '0');
  if (negative) v = 0u - v;
  return static_cast<std::int32_t>(v);
}

std::int8_t low_byte(std::int32_t v) { return static_cast<std::int8_t>(static_cast<std::uint8_t>(v & 0xFF)); }

void set_setting(Config& c, int line, const std::string& value) {
  // A text ends at its first NUL, as every use of it reads it (a path with a
  // NUL inside would name another file to the system than it shows).
  auto text = [&](std::size_t width) { return value.substr(0, std::min(value.find('\0'), width)); };
  std::int32_t n = decimal(value.substr(0, kNumberWidth));
  switch (line) {
    case 1: c.bbs_dir = text(kBbsDirWidth); break;
    case 2: c.log_file = text(kLogFileWidth); break;
    case 3: c.saver_timeout = n; break;
    case 4: c.node_rate = n; break;
    case 5: c.screen_rate = n; break;
    case 6: c.lc_entries = n; break;
    case 7: c.lc_per_node = n; break;
    case 8: c.language = low_byte(n); break;
    case 9: c.color_scheme = low_byte(n); break;
    case 10: c.own_node = n; break;
    case 11: c.tip_interval = n; break;
    case 12: c.tips_local = n; break;
    case 13: c.restart_delay = n; break;
    case 14: c.restart_mode = n; break;
    case 15: c.lcb_entries = n; break;
    case 16: c.lcb_local = low_byte(n); break;
    case 17: c.lcb_file = text(kLcbFileWidth); break;
    default: break;
  }
}


// Opens one BBS configuration file: five attempts, 200 ms after each failure.
bool open_bbbs(File& f, const std::string& path) {
  return platform::open_retry(f, path, Access::Read, Share::DenyWrite, Mode::Binary);
}

}  // namespace

Config parse_tarn_cfg(const std::string& text) {
  Config c;
  std::size_t i = 0;
  int line = 0;
  while (i < text.size() && line < kSettingLines) {
    char first = text[i];
    if (first == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      if (i < text.size()) ++i;
      continue;
    }
    ++line;
    std::size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    set_setting(c, line, text.substr(i, end - i));
    i = end < text.size() ? end + 1 : end;
  }
  if (c.node_rate < 100) c.node_rate = 100;
  if (c.screen_rate < 100) c.screen_rate = 100;
  if (c.color_scheme < 0 || c.color_scheme > 3) c.color_scheme = 0;
  if (c.restart_mode < 0 || c.restart_mode > 2) c.restart_mode = 0;
  if (c.restart_delay < 1) c.restart_delay = 1;
  return c;
}

bool read_bbbs_file(const std::string& path, BbbsConfig& bbbs, int node) {
  File f;
  if (!open_bbbs(f, path)) return false;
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

bool read_config_text(const std::string& name, std::string& text, std::string& found) {
  found = platform::search_path(name);
  File f;
  if (!f.open(name, Access::Read, Share::DenyWrite, Mode::Text) &&
      (found.empty() || !f.open(found, Access::Read, Share::DenyWrite, Mode::Text))) {
    return false;
  }
  text = f.read_rest();
  return true;
}

ConfigError load_config(Config& cfg, BbbsConfig& bbbs) {
  ConfigError err;
  std::string text;
  std::string found;
  if (!read_config_text("tarn.cfg", text, found)) {
    err.failed = true;
    err.message =
        "\nERROR: tarn.cfg not found! It must either be in the current directory or in a "
        "directory pointed by the PATH environment variable.\n\n";
    return err;
  }
  cfg = parse_tarn_cfg(text);
  cfg.config_dir = platform::directory_of(found);

  auto missing = [&](const std::string& path) {
    err.failed = true;
    err.to_stderr = true;
    err.key_wait = true;
    err.message = "\nERROR: " + path + " not found! Check that your tarn.cfg is up-to-date!\n" +
                  "\n...press any key to continue\n\n";
    return err;
  };

  std::string system_file = cfg.bbs_dir + "bbbscfg4.000";
  if (!read_bbbs_file(system_file, bbbs, 0)) return missing(system_file);
  platform::to_native_separators(bbbs.data_dir);
  platform::to_native_separators(bbbs.node_dir);
  platform::to_native_separators(bbbs.bulletin_dir);
  bbbs.stat_path = bbbs.data_dir + "bbbsstat.dat";
  bbbs.user_path = bbbs.data_dir + "bbbsuser.dat";
  bbbs.node_status_path = bbbs.node_dir + "bbbsnode";
  platform::to_native_separators(bbbs.node_log_file[0]);

  if (bbbs.node_count > kMaxNodes) {
    err.failed = true;
    char msg[200];
    std::snprintf(msg, sizeof msg,
                  "\nERROR: %s configures %d nodes, but Tarn/2 watches at most %d nodes!\n\n",
                  system_file.c_str(), bbbs.node_count, kMaxNodes);
    err.message = msg;
    return err;
  }
  for (int n = 1; n <= bbbs.node_count; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "bbbscfg4.%3.3d", n);
    std::string node_file = cfg.bbs_dir + name;
    if (!read_bbbs_file(node_file, bbbs, n)) return missing(node_file);
    platform::to_native_separators(bbbs.node_log_file[static_cast<std::size_t>(n)]);
  }
  return err;
}

}  // namespace tarn
