// The screens that pause at the bottom of the screen: q, Q or Esc at their
// "--more--" skips the rest of the text to the exit line; n and any other
// key show the next page.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "screen_fixture.h"
#include "screens/help.h"
#include "screens/settings.h"
#include "screens/system_info.h"
#include "screens/user_db_stats.h"
#include "user_file.h"

namespace tarn {
namespace {

// Short enough that every screen has text left after its first page.
constexpr int kRows = 12;

struct PagedScreen {
  const char* what;
  void (*show)(System&);
};

platform::HostInfo many_file_systems() {
  platform::HostInfo h;
  h.c_library = "glibc";
  h.c_version = "2.36";
  h.kernel_name = "Linux";
  for (int i = 1; i <= 30; ++i) {
    platform::FileSystem fs;
    fs.mount_point = "/m" + std::to_string(i);
    fs.fs_type = "ext4";
    fs.kind = platform::FsKind::Local;
    fs.queried = true;
    fs.size_bytes = 1048576ull * static_cast<unsigned>(i);
    fs.free_bytes = 524288;
    h.file_systems.push_back(fs);
  }
  return h;
}

const PagedScreen kScreens[] = {
    {"help", [](System& s) { show_help(s); }},
    {"settings", [](System& s) { show_settings(s, "/opt/tarn/tarn"); }},
    {"system information", [](System& s) { show_system_info(s, many_file_systems()); }},
    {"user database statistics", [](System& s) { show_user_db_stats(s); }},
};

void prepare(ScreenFixture& f) {
  f.sys.bbbs.node_count = 12;
  f.sys.bbbs.user_path = f.tmp.file("bbbsuser.dat");
  testutil::UserFields sysop;
  sysop.name = "Sysop";
  testutil::UserFields caller;
  caller.name = "Caller";
  caller.times_on = 3;
  testutil::write_file(f.sys.bbbs.user_path, testutil::user_file({sysop, caller}));
}

// The whole screen as it stands at its one closing wait on a screen tall
// enough for all of it.
std::vector<std::string> whole_text(const PagedScreen& screen) {
  ScreenFixture f(80, 200);
  prepare(f);
  f.term.push_key('x');
  screen.show(f.sys);
  EXPECT_EQ(f.term.waits.size(), 1u) << "a pause on 200 rows";
  if (f.term.waits.empty()) return {};
  return rows_of(f.term.waits.back());
}

TEST(PageStop, QAndEscSkipToTheExitLineOtherKeysPageOn) {
  struct Answer {
    int key;
    bool stops;
  };
  const Answer answers[] = {{27, true}, {'q', true}, {'Q', true}, {'n', false}, {' ', false}, {'y', false}};
  for (const PagedScreen& screen : kScreens) {
    SCOPED_TRACE(screen.what);
    const std::vector<std::string> whole = whole_text(screen);
    // The first page holds the rows above the prompt; the next one starts
    // with the row after them, and it is text, not yet the exit line.
    ASSERT_GT(whole.size(), static_cast<std::size_t>(kRows));
    const std::string next_row = whole[kRows - 1];
    ASSERT_FALSE(next_row.empty());
    ASSERT_NE(next_row, kExit);
    for (const Answer& a : answers) {
      SCOPED_TRACE(testing::Message() << "answer " << a.key);
      ScreenFixture f(80, kRows);
      prepare(f);
      f.term.push_key(a.key);
      for (int i = 0; i < 20; ++i) f.term.push_key(' ');
      screen.show(f.sys);
      ASSERT_GE(f.term.waits.size(), 2u);
      const std::vector<std::string> first = rows_of(f.term.waits[0]);
      EXPECT_EQ(first[kRows - 1], "--more--");
      EXPECT_EQ(std::vector<std::string>(first.begin(), first.end() - 1),
                std::vector<std::string>(whole.begin(), whole.begin() + kRows - 1));
      const std::vector<std::string> second = rows_of(f.term.waits[1]);
      if (a.stops) {
        // The exit line on a cleared screen, and its key ends the screen.
        std::vector<std::string> expect(kRows);
        expect[0] = kExit;
        EXPECT_EQ(second, expect);
        EXPECT_EQ(f.term.waits.size(), 2u);
        EXPECT_EQ(f.term.pending_keys(), 19u);
      } else {
        EXPECT_EQ(second[0], next_row);
        EXPECT_GT(f.term.waits.size(), 2u);
        const std::vector<std::string> last = rows_of(f.term.waits.back());
        EXPECT_NE(std::find(last.begin(), last.end(), kExit), last.end());
      }
      EXPECT_TRUE(all_blank(f.screen()));
    }
  }
}

}  // namespace
}  // namespace tarn
