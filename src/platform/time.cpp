#include "platform/time.h"

#include <vector>

namespace tarn::platform {

std::time_t now_seconds() { return std::time(nullptr); }

std::string format_local_time(const char* pattern, std::time_t t) {
  if (pattern == nullptr || *pattern == '\0') return {};
  // Picks up a changed TZ; cheap when nothing changed.
  tzset();
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return {};
  // strftime reports 0 both for "too small" and for an empty result, so the
  // buffer grows a few times before the result is taken to be empty.
  for (std::size_t size = 256; size <= 65536; size *= 4) {
    std::vector<char> buf(size);
    std::size_t n = std::strftime(buf.data(), buf.size(), pattern, &local);
    if (n > 0) return std::string(buf.data(), n);
  }
  return {};
}

int local_year(std::time_t t) {
  tzset();
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_year + 1900;
}

}  // namespace tarn::platform
