#include "monitor/activity_log.h"

#include <string>

#include "platform/file.h"
#include "platform/time.h"

namespace tarn {

int log_event(System& sys, std::string_view text) {
  const std::string& path = sys.config.log_file;
  // An empty name is no log either: it would only make every line wait out
  // five failed opens.
  if (path.empty() || path[0] == '-') return 1;
  std::string line = platform::format_local_time("%H:%M %d.%m.%y", sys.now());
  line += ' ';
  line.append(text);
  line += '\n';
  platform::File f;
  if (!open_retry(sys, f, path, platform::Access::Append, platform::Share::DenyWrite,
                  platform::Mode::Text)) {
    return 1;
  }
  return f.write(line) ? 0 : 1;
}

}  // namespace tarn
