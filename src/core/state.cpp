#include "core/state.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>

#include "console/console.h"
#include "platform/signals.h"
#include "platform/time.h"

namespace tarn {

System::System()
    : now([] { return platform::now_seconds(); }),
      wake([] { platform::send_wake(); }),
      sleep([](int ms) { platform::sleep_ms(ms); }) {}

void begin_scan(System& sys) {
  assert(sys.screen_lock.held_by_me());
  sys.scan_failed_opens.clear();
  sys.scan_owner.store(std::this_thread::get_id());
}

void end_scan(System& sys) {
  assert(sys.screen_lock.held_by_me());
  sys.scan_owner.store(std::thread::id{});
  sys.scan_failed_opens.clear();
}

bool open_retry(System& sys, platform::File& f, const std::string& path, platform::Access access,
                platform::Share share, platform::Mode mode, platform::RetryPolicy policy) {
  const bool in_scan = sys.scan_owner.load() == std::this_thread::get_id();
  const std::pair<std::string, platform::Access> key{path, access};
  if (in_scan && std::find(sys.scan_failed_opens.begin(), sys.scan_failed_opens.end(), key) !=
                     sys.scan_failed_opens.end()) {
    f.close();
    return false;
  }
  if (platform::open_retry(f, path, access, share, mode, policy, sys.sleep)) return true;
  if (in_scan) sys.scan_failed_opens.push_back(key);
  return false;
}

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
    assert(sys.screen_lock.held_by_me());
    sys.console->screen.put(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tarn
