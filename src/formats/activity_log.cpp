#include "formats/activity_log.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/format.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace tarn {
namespace {

// The log is never written through a link planted at its name. Said once,
// in a message window for the operator (queued until the console is on, so
// that a refusal at the start is not wiped with standard error), only with
// the screen lock; when it is busy a later line says it instead.
void report_link(System& sys, const std::string& path) {
  const platform::ScreenLockHold hold(sys.screen_lock, 0);
  if (!hold.held()) return;
  if (!sys.log_link_reported.exchange(true)) {
    notify_operator(sys, "ERROR: " + path + " is a link! The log is not written through it.");
  }
}

// A byte below 0x20 or 0x7F in a text from a file (a caller's name, say)
// would act on the terminal of whoever reads the log, and a line feed would
// start a line of its own: each goes in as a visible escape.
std::string visible(std::string_view text) { return platform::escape_control(text, true); }

// A line that could not be written is told to whoever watches for failed
// writes (the alerts), with the reason the system gave.
void report_failed_line(System& sys, const std::string& path) {
  const int err = errno;
  report_event(sys, EventKind::WriteFailed, 0,
               "the activity log " + path + " could not be written" +
                   (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
}

}  // namespace

int log_event(System& sys, std::string_view text) {
  const std::string& path = sys.config.log_file;
  // An empty name is no log either: it would only make every line wait out
  // five failed opens.
  if (path.empty() || path[0] == '-') return 1;
  std::string line = platform::format_local_time("%H:%M %d.%m.%y", sys.now());
  line += ' ';
  line += visible(text);
  line += '\n';
  platform::File f;
  if (!open_retry(sys, f, path, platform::Access::Append, platform::Share::DenyWrite,
                  platform::Mode::Text)) {
    if (f.link_refused()) report_link(sys, path);
    report_failed_line(sys, path);
    return 1;
  }
  // All of the line or none of it: a full disk leaves no part of a line
  // for the next one to run on from.
  if (f.append_whole(line.data(), line.size())) return 0;
  report_failed_line(sys, path);
  return 1;
}

}  // namespace tarn
