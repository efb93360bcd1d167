#include "platform/time.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace tarn::platform {

std::time_t now_seconds() { return std::time(nullptr); }

std::int64_t now_milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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

// Without TZ, tzset reads /etc/localtime's status again at every call, and a
// bulletin formats dozens of times: once a second still picks a new zone
// up. With TZ set, tzset only compares it with the last value, so a changed
// TZ counts at once.
void refresh_zone() {
  static std::atomic<std::time_t> last{-1};
  static std::atomic<bool> had_tz{false};
  const bool has_tz = std::getenv("TZ") != nullptr;
  const bool had = had_tz.exchange(has_tz, std::memory_order_relaxed);
  const std::time_t now = std::time(nullptr);
  const bool new_second = last.exchange(now, std::memory_order_relaxed) != now;
  if (has_tz || had || new_second) tzset();
}

}  // namespace

std::string format_local_time(const char* pattern, std::time_t t) {
  if (pattern == nullptr || *pattern == '\0') return {};
  refresh_zone();
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return {};
  return format_tm(pattern, local);
}

std::string format_local_day(const char* pattern, std::time_t t, int days) {
  if (pattern == nullptr || *pattern == '\0') return {};
  refresh_zone();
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

std::tm local_time(std::time_t t) {
  refresh_zone();
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::tm{};
  return local;
}

int local_year(std::time_t t) {
  refresh_zone();
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_year + 1900;
}

std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return std::chrono::nanoseconds{0};
  return std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec};
}

}  // namespace tarn::platform
