// The information screens of the real binary against the stand-in BBS's
// files: the user sheet (Enter), the user database statistics (g) and the
// usage statistics (u), each leaving the main screen whole after its key.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bbs_tree.h"
#include "tmux_driver.h"
#include "texts.h"

namespace e2e {
namespace {

int s16_at(const std::string& b, std::size_t off) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(b[off]) | (static_cast<unsigned char>(b[off + 1]) << 8));
}
bool plain(const std::string& s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}
std::string rtrim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// A stand-in tree and the console on it in a tmux window of 80 x height.
class Screens {
 public:
  Screens(int height, int nodes) : height_(height), nodes_(nodes) {
    top_ = tmp_.dir() + "tree";
    ok_ = run(quote(bbs_sim_binary()) + " init " + quote(top_) + " --nodes " + std::to_string(nodes) + " --users 40 --seed 5") == 0;
    // No own node and no tips: only the screens are under test.
    std::string cfg = testutil::read_file(top_ + "/tarn.cfg");
    replace_setting(cfg, 4, "200");
    replace_setting(cfg, 10, "-1");
    replace_setting(cfg, 11, "-1");
    testutil::write_file(top_ + "/tarn.cfg", cfg);
    users_ = testutil::read_file(top_ + "/bbs/data/bbbsuser.dat");
    tmux_ = std::make_unique<Tmux>(top_, 80, height);
    run_ = std::make_unique<ConsoleRun>(*tmux_, top_);
    ok_ = ok_ && run_->start();
  }
  ~Screens() { run_->stop(); }
  bool ok() const { return ok_; }
  const std::string& top() const { return top_; }
  Tmux& t() { return *tmux_; }
  const std::string& users() const { return users_; }
  std::string stats() const { return testutil::read_file(top_ + "/bbs/data/bbbsstat.dat"); }
  int records() const { return static_cast<int>(users_.size() / 273); }

  // The first record, after the SysOp's, whose texts are plain ASCII and
  // whose name no earlier record's name contains.
  int plain_user() const {
    for (int r = 1; r < records(); ++r) {
      const std::string rec = users_.substr(static_cast<std::size_t>(r) * 273, 273);
      const std::string name = text_at(rec, 0, 46);
      bool texts = !name.empty();
      for (std::size_t off : {0, 46, 76, 106, 124}) texts = texts && plain(text_at(rec, off, off == 0 ? 46 : 30));
      bool earlier = false;
      for (int e = 0; e < r; ++e)
        earlier = earlier || text_at(users_, static_cast<std::size_t>(e) * 273, 46).find(name) != std::string::npos;
      if (texts && !earlier) return r;
    }
    return -1;
  }
  void login(int node, const std::string& name) {
    ASSERT_EQ(run(quote(bbs_sim_binary()) + " login " + quote(top_) + " " + std::to_string(node) + " " + quote(name) +
                  " --speed 28800 --activity 1"),
              0);
  }

  // Logs the plain user in on node 1 and, once the main screen shows them,
  // opens their sheet with Enter.
  void open_plain_users_sheet(int& index, std::string& name) {
    index = plain_user();
    ASSERT_GT(index, 0);
    name = text_at(users_, static_cast<std::size_t>(index) * 273, 46);
    login(1, name);
    expect_main_screen(name, "Name......:");
    t().keys("Enter");
  }

  // Title, header, node rows, help bar and status line are all in place,
  // with `caller` on node 1, and none of `gone` is on the screen.
  void expect_main_screen(const std::string& caller, const std::string& gone) {
    Tmux& tm = t();
    const int last = height_ - 1;
    ASSERT_TRUE(tm.wait_for([&] {
      auto rows = tm.screen();
      if (static_cast<int>(rows.size()) < height_) return false;
      if (rows[0].compare(0, kTitle.size(), kTitle) != 0 || rows[2] != kHeader) return false;
      for (int n = 1; n <= nodes_; ++n)
        if (rows[static_cast<std::size_t>(3 + n)].compare(0, 4, fmt(" %-3d", n)) != 0) return false;
      if (rows[4].find(caller) == std::string::npos) return false;
      if (rows[static_cast<std::size_t>(nodes_ + 5)].compare(0, 20, "-<Esc> exit <h> help") != 0) return false;
      if (rows[static_cast<std::size_t>(last)].compare(0, 22, "today/yesterday calls:") != 0) return false;
      return !tm.screen_contains(gone);
    })) << tm.dump();
  }

 private:
  int height_;
  int nodes_;
  testutil::TempDir tmp_;
  std::string top_;
  std::string users_;
  bool ok_ = false;
  std::unique_ptr<Tmux> tmux_;
  std::unique_ptr<ConsoleRun> run_;
};

// The nine lines of a record's sheet, from its bytes.
std::vector<std::string> sheet_of(const std::string& users, int index) {
  const std::string r = users.substr(static_cast<std::size_t>(index) * 273, 273);
  const std::uint32_t on = u32_at(r, 241) >> 16;
  const char* status[] = {"Active", "Get lost!", "Killed"};
  const int st = static_cast<unsigned char>(r[142]);
  auto col = [&](std::size_t off, std::size_t size) { return fmt(" %-25.25s", text_at(r, off, size).c_str()); };
  return {
      " Name......:" + col(0, 46) + " Msgs left....:" + fmt(" %-10u", u32_at(r, 169)) + fmt("     [#%04d]", index),
      " Address...:" + col(46, 30) + " Msgs grabbed.:" + fmt(" %-10u", u32_at(r, 185)),
      " City......:" + col(76, 30) + " Uploaded.....:" + fmt(" %-10u", u32_at(r, 193)),
      " Phone.....:" + col(106, 18) + " Downloaded...:" + fmt(" %-10u", u32_at(r, 201)),
      " Birth.....:" + col(124, 18) + " KBytes Up....:" + fmt(" %-10u", u32_at(r, 209)),
      " Timelimit.:" + fmt(" %-25d", s16_at(r, 151)) + " KBytes Down..:" + fmt(" %-10u", u32_at(r, 217)),
      " Timeleft..:" + fmt(" %-25d", s16_at(r, 153)) + " BDown today..:" + fmt(" %-10u", u32_at(r, 253)),
      " Times on..:" + fmt(" %-25u", u32_at(r, 161)) + " Timebank.....:" +
          fmt(" %-10d", s16_at(r, 157) & 0xFFFF),  // unsigned 16 bits
      " Last on...:" + fmt(" %02u.%02u.%02u                 ", on & 31, (on >> 5) & 15, (1980 + (on >> 9)) % 100) +
          " Status.......:" + (st <= 2 ? fmt(" %-10s", status[st]) : std::string()),
  };
}

class ScreensOnHeight : public ::testing::TestWithParam<int> {};

TEST_P(ScreensOnHeight, UserSheetOfTheActiveCaller) {
  Screens s(GetParam(), 3);
  ASSERT_TRUE(s.ok()) << s.t().dump();
  int index = 0;
  std::string name;
  ASSERT_NO_FATAL_FAILURE(s.open_plain_users_sheet(index, name));
  // Below the table and its help line: ten rows are free on both heights.
  const std::vector<std::string> want = sheet_of(s.users(), index);
  ASSERT_TRUE(s.t().wait_for([&] { return s.t().row(10) == rtrim(want[0]); })) << s.t().dump();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(s.t().row(10 + i), rtrim(want[static_cast<std::size_t>(i)])) << i;
  s.expect_main_screen(name, "press any key");
  // c puts the empty sheet in its place.
  s.t().literal("c");
  ASSERT_TRUE(s.t().wait_for_text(" Name......: -                         Msgs left....: -              [#0000]"))
      << s.t().dump();
  s.expect_main_screen(name, fmt("[#%04d]", index));
}

TEST_P(ScreensOnHeight, UserDatabaseStatistics) {
  Screens s(GetParam(), 3);
  ASSERT_TRUE(s.ok()) << s.t().dump();
  s.t().literal("g");
  const std::string total = fmt("Total users..........................: %10d %10d", s.records() - 1, s.records());
  ASSERT_TRUE(s.t().wait_for([&] { return s.t().row(2) == total; })) << s.t().dump();
  EXPECT_EQ(s.t().row(1), "------------- general stats (SysOp not included / included) -----------------");
  const std::string& exit_line = testtext::kExit;
  if (GetParam() == 25) {
    // The twentieth row fills the screen: --more-- first, then the exit line
    // alone at the top.
    EXPECT_EQ(s.t().row(23).substr(0, 39), "Average downloaded / user............: ");
    EXPECT_EQ(s.t().row(24), "--more--");
    s.t().literal(" ");
    ASSERT_TRUE(s.t().wait_for([&] { return s.t().row(0) == exit_line; })) << s.t().dump();
  } else {
    EXPECT_EQ(s.t().row(24), exit_line);
  }
  s.t().literal(" ");
  s.expect_main_screen("", "press any key");
}

TEST_P(ScreensOnHeight, UsageStatistics) {
  Screens s(GetParam(), 3);
  ASSERT_TRUE(s.ok()) << s.t().dump();
  // Today's date as the console's environment sees it, before and after.
  auto today_there = [] {
    std::string out;
    run("env -i date +%d.%m.%y", &out);
    return rtrim(out.substr(0, out.find('\n')));
  };
  const std::string before = today_there();
  s.t().literal("u");
  ASSERT_TRUE(s.t().wait_for_text("Average (6d)")) << s.t().dump();
  const std::string after = today_there();
  const std::string st = s.stats();
  // Each day's row from the file; the last row is dated today.
  unsigned long long sums[8] = {};
  for (int d = 0; d < 7; ++d) {
    const std::size_t base = 72 * static_cast<std::size_t>(d);
    const unsigned v[6] = {u32_at(st, base + 8),  u32_at(st, base + 12), u32_at(st, base + 32),
                           u32_at(st, base + 36), u32_at(st, base + 56), u32_at(st, base + 60)};
    const unsigned calls = v[0] + v[2] + v[4], msgs = v[1] + v[3] + v[5];
    const unsigned all[8] = {v[0], v[1], v[2], v[3], v[4], v[5], calls, msgs};
    for (int i = 0; i < 8; ++i) sums[i] += all[i];
    EXPECT_EQ(s.t().row(6 + d).substr(8),
              rtrim(fmt("        %3u / %3u    %3u / %3u    %3u / %3u    %3u / %3u ", v[0], v[1], v[2], v[3], v[4],
                        v[5], calls, msgs)))
        << d;
  }
  const std::string today = s.t().row(12).substr(0, 8);
  EXPECT_TRUE(today == before || today == after) << today << " " << before;
  EXPECT_EQ(s.t().row(15), rtrim(fmt("Totals          %3llu / %3llu    %3llu / %3llu    %3llu / %3llu    %3llu / %3llu ",
                                     sums[0], sums[1], sums[2], sums[3], sums[4], sums[5], sums[6], sums[7])));
  EXPECT_EQ(s.t().row(17), testtext::kShortExit);
  s.t().literal(" ");
  s.expect_main_screen("", "Average (6d)");
}

INSTANTIATE_TEST_SUITE_P(Heights, ScreensOnHeight, ::testing::Values(25, 50));

// A user record of the BBS user file: the name, the status and the rest 0.
std::string user_record(const std::string& name, unsigned char status) {
  std::string r(273, '\0');
  r.replace(0, name.size(), name);
  r[142] = static_cast<char>(status);
  return r;
}

// Sheets shown in place one over the other leave nothing of the one before:
// no "Killed" beside a user who is not, no bracket after a shorter number.
TEST(ScreensInPlace, ASheetOverAnotherLeavesNothingOfIt) {
  Screens s(25, 3);
  ASSERT_TRUE(s.ok()) << s.t().dump();
  // A file of 10,001 records: the SysOp, a killed user, one of a status
  // that has no text, and record 10000; the rest holes of zeros.
  {
    const std::string path = s.top() + "/bbs/data/bbbsuser.dat";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << user_record("SYSOP", 0) << user_record("KILLED USER", 2) << user_record("ODD STATUS", 7);
    out.seekp(10000 * 273);
    out << user_record("LAST ONE", 0);
  }
  Tmux& t = s.t();
  auto ask_number = [&](const std::string& digits) {
    t.literal("#");
    ASSERT_TRUE(t.wait_for_text("Number of the user whose user data you want to see?")) << t.dump();
    t.literal(digits);
    t.keys("Enter");
  };
  // The sheet's first line stands on row 10, its last on row 18.
  ASSERT_NO_FATAL_FAILURE(ask_number("1"));
  ASSERT_TRUE(t.wait_for([&] { return t.row(18).find("Status.......: Killed") != std::string::npos; })) << t.dump();
  t.literal("+");
  ASSERT_TRUE(t.wait_for([&] { return t.row(10).find("ODD STATUS") != std::string::npos; })) << t.dump();
  EXPECT_EQ(t.row(18), " Last on...: 00.00.80                  Status.......:");
  ASSERT_NO_FATAL_FAILURE(ask_number("10000"));
  ASSERT_TRUE(t.wait_for([&] { return t.row(10).find("[#10000]") != std::string::npos; })) << t.dump();
  EXPECT_EQ(t.row(10), " Name......: LAST ONE                  Msgs left....: 0              [#10000]");
  // + wraps to record 0.
  t.literal("+");
  ASSERT_TRUE(t.wait_for([&] { return t.row(10).find("SYSOP") != std::string::npos; })) << t.dump();
  EXPECT_EQ(t.row(10), " Name......: SYSOP                     Msgs left....: 0              [#0000]");
  s.expect_main_screen("", "Killed");
}

TEST(ScreensOwnScreen, SheetBelowATallTableWaitsForAKey) {
  // Eight nodes leave nine rows below the cursor on 25 rows: the sheet gets
  // a screen of its own.
  Screens s(25, 8);
  ASSERT_TRUE(s.ok()) << s.t().dump();
  int index = 0;
  std::string name;
  ASSERT_NO_FATAL_FAILURE(s.open_plain_users_sheet(index, name));
  const std::vector<std::string> want = sheet_of(s.users(), index);
  ASSERT_TRUE(s.t().wait_for([&] { return s.t().row(5) == rtrim(want[0]); })) << s.t().dump();
  EXPECT_EQ(s.t().row(0), "");
  EXPECT_EQ(s.t().row(1), kTitle);
  EXPECT_EQ(s.t().row(3), testtext::kShortExit);
  EXPECT_EQ(s.t().row(13), rtrim(want[8]));
  EXPECT_EQ(s.t().row(14), testtext::kShortExit);
  s.t().literal("x");
  s.expect_main_screen(name, "Name......:");
}

}  // namespace
}  // namespace e2e
