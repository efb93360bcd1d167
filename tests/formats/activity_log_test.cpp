#include "formats/activity_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "test_util.h"

namespace tarn {
namespace {

struct LogFixture {
  LogFixture() {
    setenv("TZ", "UTC", 1);
    tzset();
    sys.config.log_file = tmp.file("tarn.log");
    sys.now = [] { return std::time_t{854960700}; };  // 03.02.1997 09:05 UTC
    sys.sleep = [this](int ms) { pauses.push_back(ms); };
  }
  testutil::TempDir tmp;
  System sys;
  std::vector<int> pauses;  // of the retries, counted instead of slept
};

TEST(ActivityLog, LineFormat) {
  LogFixture f;
  EXPECT_EQ(log_event(f.sys, "Node 3 started."), 0);
  EXPECT_EQ(log_event(f.sys, "Tarn/2 quit."), 0);
  EXPECT_EQ(testutil::read_file(f.sys.config.log_file),
            "09:05 03.02.97 Node 3 started.\r\n09:05 03.02.97 Tarn/2 quit.\r\n");
}

// No log: nothing is written and no open is tried (so no pause is waited).
TEST(ActivityLog, MinusOrAnEmptyNameDisablesTheLog) {
  for (const char* path : {"-", "-tarn.log", "--", ""}) {
    LogFixture f;
    testutil::ScopedCwd cwd(f.tmp.dir());
    int pauses = 0;
    f.sys.sleep = [&](int) { ++pauses; };
    f.sys.config.log_file = path;
    EXPECT_EQ(log_event(f.sys, "text"), 1) << path;
    EXPECT_EQ(pauses, 0) << path;
    EXPECT_TRUE(std::filesystem::is_empty(f.tmp.dir())) << path;
  }
}

// A link planted at the log's name, to a file or to nothing: nothing is
// written or created through it, no retry is waited out, and one message
// window for the operator names the file: queued when the link is met
// before the console is on (the start's own lines), or by a worker.
TEST(ActivityLog, NeverWritesThroughALink) {
  for (bool dangling : {false, true}) {
    for (bool console_on : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (dangling ? "dangling" : "to a file")
                                        << (console_on ? ", from a worker" : ", before the console"));
      LogFixture f;
      console::HeadlessTerminal term;
      console::Console con(term);
      con.lock = &f.sys.screen_lock;
      if (console_on) {
        f.sys.console = &con;
        con.waits_release = std::this_thread::get_id();
      }
      const std::string target = f.tmp.file("elsewhere");
      if (!dangling) testutil::write_file(target, "keep");
      std::filesystem::create_symlink(target, f.sys.config.log_file);
      int pauses = 0;
      f.sys.sleep = [&](int) { ++pauses; };
      std::thread([&] {
        EXPECT_EQ(log_event(f.sys, "one"), 1);
        EXPECT_EQ(log_event(f.sys, "two"), 1);
      }).join();
      EXPECT_EQ(pauses, 0);
      EXPECT_EQ(std::filesystem::exists(target), !dangling);
      if (!dangling) {
        EXPECT_EQ(testutil::read_file(target), "keep");
      }
      EXPECT_EQ(term.presents, 0);  // nothing went to the screen at once
      std::lock_guard<platform::ScreenLock> hold(f.sys.screen_lock);
      const std::deque<OperatorMessage> expected{
          {true, "ERROR: " + f.sys.config.log_file + " is a link! The log is not written through it."}};
      EXPECT_EQ(f.sys.operator_messages, expected);
    }
  }
}

// Bytes of a text that would act on a terminal showing the log (ESC, BEL,
// DEL, ...) or break its lines (CR, LF) are written as escapes; the line
// keeps its time stamp and its one line end, other bytes stay as they are.
TEST(ActivityLog, ControlBytesOfATextBecomeVisibleEscapes) {
  struct Case {
    const char* what;
    std::string text;
    std::string stored;
  };
  const Case cases[] = {
      {"a title and a clear", "(user) \x1b]0;owned\x07\x1b[2J: tip sending turned off.",
       "(user) \\x1b]0;owned\\x07\\x1b[2J: tip sending turned off."},
      {"a forged line", "(user) EVE\n09:05 03.02.97 Tarn/2 quit.", "(user) EVE\\n09:05 03.02.97 Tarn/2 quit."},
      {"CR, tab, DEL and the last control byte", std::string("a\rb\tc\x7f\x1f"), "a\\rb\\tc\\x7f\\x1f"},
      {"a NUL inside", std::string("x\0y", 3), "x\\x00y"},
      {"letters of code page 850 and a backslash", "\x84\x94\x8e \\bbbs", "\x84\x94\x8e \\bbbs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogFixture f;
    EXPECT_EQ(log_event(f.sys, c.text), 0);
    EXPECT_EQ(testutil::read_file(f.sys.config.log_file), "09:05 03.02.97 " + c.stored + "\r\n");
  }
}

// A disk that fills (a size limit stands in for it) while a line goes in:
// the line is all there or not at all, never a part that the next line
// would run on from.
TEST(ActivityLog, AFullDiskLeavesNoPartOfALine) {
  struct Case {
    const char* what;
    std::size_t room;  // bytes the file may still grow by
    bool kept;
  };
  const std::string line = "09:05 03.02.97 Node 3 started.\r\n";
  const Case cases[] = {
      {"room for a part", 10, false},
      {"no room", 0, false},
      {"room for the line", line.size(), true},
  };
  for (const Case& c : cases) {
    LogFixture f;
    const std::string before = "09:00 03.02.97 Tarn/2 started.\r\n";
    testutil::write_file(f.sys.config.log_file, before);
    const int status = testutil::with_file_size_limit(before.size() + c.room,
                                                      [&] { return log_event(f.sys, "Node 3 started."); });
    EXPECT_EQ(status, c.kept ? 0 : 1) << c.what;
    EXPECT_EQ(testutil::read_file(f.sys.config.log_file), c.kept ? before + line : before) << c.what;
  }
}

TEST(ActivityLog, WriterShutOutLosesTheLine) {
  LogFixture f;
  platform::File holder;  // another writer keeps the log open
  ASSERT_TRUE(holder.open(f.sys.config.log_file, platform::Access::Append, platform::Share::DenyWrite,
                          platform::Mode::Text));
  EXPECT_EQ(log_event(f.sys, "lost"), 1);
  EXPECT_EQ(f.pauses, std::vector<int>(5, 200));  // five attempts, each with its pause
  holder.close();
  EXPECT_EQ(testutil::read_file(f.sys.config.log_file), "");
}

// A line that cannot be written is told to the alerts; no log at all is
// no failure.
TEST(ActivityLog, ALostLineIsToldAsAFailedWrite) {
  struct Case {
    const char* what;
    std::string log_file;  // "" in the name: the fixture's
    bool told;
  };
  const Case cases[] = {{"a directory that does not exist", "/no/such/dir/tarn.log", true},
                        {"written", "", false},
                        {"no log", "-", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogFixture f;
    if (!c.log_file.empty()) f.sys.config.log_file = c.log_file;
    std::vector<std::string> told;
    f.sys.event_sink = [&](const Event& e) {
      if (e.kind == EventKind::WriteFailed) told.push_back(e.text);
    };
    log_event(f.sys, "a line");
    ASSERT_EQ(told.size(), c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_EQ(told[0].rfind("the activity log /no/such/dir/tarn.log could not be written", 0), 0u) << told[0];
    }
  }
}

TEST(ActivityLog, WriterThatLetsGoInTimeKeepsTheLine) {
  LogFixture f;
  platform::File holder;
  ASSERT_TRUE(holder.open(f.sys.config.log_file, platform::Access::Append, platform::Share::DenyWrite,
                          platform::Mode::Text));
  f.sys.sleep = [&](int ms) {
    f.pauses.push_back(ms);
    if (f.pauses.size() == 4) holder.close();
  };
  EXPECT_EQ(log_event(f.sys, "kept"), 0);
  EXPECT_EQ(f.pauses, std::vector<int>(4, 200));
  EXPECT_EQ(testutil::read_file(f.sys.config.log_file), "09:05 03.02.97 kept\r\n");
}

TEST(ActivityLog, TwoThreadsBothArrive) {
  LogFixture f;
  // The two writers shut each other out now and then: they take turns
  // through the real pauses.
  f.sys.sleep = platform::sleep_ms;
  constexpr int kLines = 50;
  auto writer = [&](char tag) {
    for (int i = 0; i < kLines; ++i) log_event(f.sys, std::string(1, tag) + std::to_string(i));
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  std::string log = testutil::read_file(f.sys.config.log_file);
  for (char tag : {'a', 'b'})
    for (int i = 0; i < kLines; ++i) {
      std::string line = "09:05 03.02.97 " + std::string(1, tag) + std::to_string(i) + "\r\n";
      EXPECT_NE(log.find(line), std::string::npos) << line;
    }
  EXPECT_EQ(log.size(), 2u * (kLines * 15 + 10 * 2 + 40 * 3 + kLines * 2));
}

}  // namespace
}  // namespace tarn
