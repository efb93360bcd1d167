#include "app/check_named.h"

#include <string>

#include "platform/format.h"

namespace tarn {

void print_named_settings(std::FILE* out, const Config& c, const ConfigSources& src) {
  // A tarn.cfg of seventeen lines alone is explained as it always was.
  if (!any_named(src.named)) return;
  std::fprintf(out, "Settings after line 17 (name = value; not named: the value shown):\n");
  for (int i = 0; i < kNamedSettingCount; ++i) {
    const NamedSettingSource& s = src.named.settings[static_cast<std::size_t>(i)];
    const std::string line = s.line > 0 ? std::to_string(s.line) : "-";
    // Control bytes as \xNN, as the positional settings show them.
    const std::string value = platform::escape_control(named_setting_text(c.named, i));
    std::fprintf(out, "  %4s  %-15s %s\n", line.c_str(), kNamedSettingNames[static_cast<std::size_t>(i)],
                 value.c_str());
    for (const std::string& n : s.notes) std::fprintf(out, "                         %s\n", n.c_str());
  }
  for (const std::string& w : src.named.warnings) std::fprintf(out, "  warning: %s\n", w.c_str());
}

}  // namespace tarn
