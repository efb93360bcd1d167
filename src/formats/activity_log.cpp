#include "formats/activity_log.h"

#include <string>

#include "platform/file.h"
#include "platform/time.h"

namespace tarn {
namespace {

// The log is never written through a link planted at its name. Said once, on
// standard error, which is the screen while the console is on: so only with
// the screen lock, and when it is busy a later line says it instead.
void report_link(System& sys, const std::string& path) {
  const bool had_lock = sys.screen_lock.held_by_me();
  if (!had_lock && !sys.screen_lock.try_lock()) return;
  if (!sys.log_link_reported.exchange(true)) {
    write_stderr(sys, "\nERROR: " + path + " is a link! The log is not written through it.\n\n");
  }
  if (!had_lock) sys.screen_lock.unlock();
}

}  // namespace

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
    if (f.link_refused()) report_link(sys, path);
    return 1;
  }
  return f.write(line) ? 0 : 1;
}

}  // namespace tarn
