#include "core/state.h"

#include <chrono>
#include <cstdio>

#include "platform/signals.h"
#include "platform/time.h"

namespace tarn {

System::System() : now([] { return platform::now_seconds(); }), wake([] { platform::send_wake(); }) {}

bool wait_for_stop(System& sys, int ms) {
  std::unique_lock<std::mutex> lk(sys.stop_mu);
  return sys.stop_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return sys.stopping.load(); });
}

void request_stop(System& sys) {
  {
    std::lock_guard<std::mutex> lk(sys.stop_mu);
    sys.stopping = true;
  }
  sys.stop_cv.notify_all();
}

void write_stderr(System& sys, std::string_view text) {
  if (sys.console != nullptr) {
    sys.console->screen.put(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tarn
