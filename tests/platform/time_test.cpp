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

// Broken down in the zone as it is at the call: a changed TZ counts at once.
TEST_F(LocalTime, BrokenDownInTheZoneOfTheMoment) {
  std::tm tm = local_time(kMorning);
  EXPECT_EQ(tm.tm_hour, 9);
  EXPECT_EQ(tm.tm_min, 5);
  EXPECT_EQ(tm.tm_mday, 3);
  EXPECT_EQ(tm.tm_wday, 1);  // a Monday
  ::setenv("TZ", "UTC0", 1);
  tm = local_time(kMorning);
  EXPECT_EQ(tm.tm_hour, 8);
  ::setenv("TZ", "EST5", 1);
  tm = local_time(kMorning);
  EXPECT_EQ(tm.tm_hour, 3);
}

TEST_F(LocalTime, LongResultsAreNotCut) {
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "%Y";
  EXPECT_EQ(format_local_time(pattern.c_str(), kMorning).size(), 800u);
  EXPECT_EQ(format_local_time("", kMorning), "");
}

// Calendar days from the local day of a time, carried over month and year
// ends and counted across the changes of daylight-saving time (Berlin: 29
// March and 25 October 2026).
TEST_F(LocalTime, DaysCountedOnTheCalendar) {
  struct Case {
    std::time_t t;
    int days;
    const char* date;
  };
  const Case cases[] = {
      {kMorning, 0, "03.02.1997 12:00"},
      {kMorning, -3, "31.01.1997 12:00"},
      {kMorning, -34, "31.12.1996 12:00"},
      {kMorning, 26, "01.03.1997 12:00"},
      {1774823400, -1, "29.03.2026 12:00"},  // 30.3. 00:30, after the 23-hour day
      {1774823400, -6, "24.03.2026 12:00"},
      {1792967400, -6, "19.10.2026 12:00"},  // 25.10. 23:30, the end of the 25-hour day
      {1792967400, 1, "26.10.2026 12:00"},
  };
  ::setenv("TZ", "Europe/Berlin", 1);
  for (const Case& c : cases)
    EXPECT_EQ(format_local_day("%d.%m.%Y %H:%M", c.t, c.days), c.date) << c.t << " " << c.days;
  EXPECT_EQ(format_local_day("", kMorning, 0), "");
}

}  // namespace
}  // namespace tarn::platform
