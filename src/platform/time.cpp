#include "platform/time.h"

#include <vector>

namespace tarn::platform {

std::time_t now_seconds() { return std::time(nullptr); }

namespace {

std::string format_tm(const char* pattern, const struct tm& local) {
  // strftime reports 0 both for "too small" and for an empty result, so the
  // buffer grows a few times before the result is taken to be empty.
  for (std::size_t size = 256; size <= 65536; size *= 4) {
    std::vector<char> buf(size);
    std::size_t n = std::strftime(buf.data(), buf.size(), pattern, &local);
    if (n > 0) return std::string(buf.data(), n);
  }
  return {};
}

}  // namespace

std::string format_local_time(const char* pattern, std::time_t t) {
  if (pattern == nullptr || *pattern == '\0') return {};
  // Picks up a changed TZ; cheap when nothing changed.
  tzset();
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return {};
  return format_tm(pattern, local);
}

std::string format_local_day(const char* pattern, std::time_t t, int days) {
  if (pattern == nullptr || *pattern == '\0') return {};
  tzset();
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return {};
  // Noon of the day asked for: mktime carries the day of the month over
  // into months and years, and no change of time falls at noon.
  local.tm_mday += days;
  local.tm_hour = 12;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  if (std::mktime(&local) == static_cast<std::time_t>(-1)) return {};
  return format_tm(pattern, local);
}

int local_year(std::time_t t) {
  tzset();
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_year + 1900;
}

}  // namespace tarn::platform
