#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "lastcallers/lc_fixture.h"

namespace tarn {
namespace {

// The bulletin a run killed while a rewrite was held back left behind:
// older than the database and one call short. A new start writes it afresh
// whenever the database is there and the settings write a bulletin.
TEST(StartupBulletin, WrittenAfreshFromTheDatabase) {
  struct Case {
    const char* what;
    bool database;
    std::int32_t lcb_entries;
    bool rewritten;
  };
  const Case cases[] = {
      {"a database and a bulletin", true, 10, true},
      {"every record", true, 0, true},
      {"no bulletin written by the settings", true, -1, false},
      {"no database yet", false, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lctest::Fixture f;
    f.sys.config.lcb_entries = c.lcb_entries;
    f.sys.config.lcb_local = 1;
    if (c.database) {
      f.write("tarnlcu.dat", lctest::call_record({"FIRST CALLER", "HOME", 1700000000, 1700000600}) +
                                 lctest::call_record({"LATEST CALLER", "TOWN", 1700001000, 1700001600}));
    }
    const std::string stale = "an old bulletin without the latest caller\r\n";
    f.write("tarnlcb.ans", stale);
    rewrite_bulletin_at_start(f.sys);
    const std::string now = f.read("tarnlcb.ans");
    if (c.rewritten) {
      EXPECT_NE(now.find("LATEST CALLER"), std::string::npos) << now;
      EXPECT_NE(now.find("FIRST CALLER"), std::string::npos) << now;
      EXPECT_EQ(now.find("an old bulletin"), std::string::npos) << now;
    } else {
      EXPECT_EQ(now, stale);
    }
  }
}

}  // namespace
}  // namespace tarn
