#include "platform/time.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tarn::platform {
namespace {

// 1997-02-03 08:05:00 UTC.
constexpr std::time_t kMorning = 854957100;

class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) old_tz_ = tz;
    ::setenv("TZ", "CET-1", 1);
  }
  void TearDown() override {
    if (had_tz_) {
      ::setenv("TZ", old_tz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(LocalTime, FormatsInTheLocalZone) {
  EXPECT_EQ(format_local_time("%H:%M %d.%m.%y", kMorning), "09:05 03.02.97");
  ::setenv("TZ", "UTC0", 1);
  EXPECT_EQ(format_local_time("%H:%M", kMorning), "08:05");
}

TEST_F(LocalTime, LongResultsAreNotCut) {
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "%Y";
  EXPECT_EQ(format_local_time(pattern.c_str(), kMorning).size(), 800u);
  EXPECT_EQ(format_local_time("", kMorning), "");
}

}  // namespace
}  // namespace tarn::platform
