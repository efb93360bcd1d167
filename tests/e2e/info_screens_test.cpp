// The information screens against the stand-in BBS: each leaves the main
// screen whole after its closing key, and the pager lets the monitor go on
// while it waits.
#include <gtest/gtest.h>

#include "test_util.h"
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bbs_tree.h"
#include "tmux_driver.h"
#include "texts.h"

namespace e2e {
namespace {

using testtext::kExit;
const std::string kHelpBarStart = "-<Esc> exit <h> help ";

struct Size {
  int width;
  int height;
};

// The counts part of the status line for the statistics file of the tree
// at `top`, read at the file's own offsets: day d of seven at 72 * d (today
// the last), user, SysOp and network blocks 24 bytes apart, calls at 8 and
// messages at 12 within a block.
std::string status_counts_of(const std::string& top) {
  const std::string f = testutil::read_file(top + "/bbs/data/bbbsstat.dat");
  const auto at = [&](std::size_t off) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      if (off + static_cast<std::size_t>(i) < f.size())
        v = (v << 8) | static_cast<unsigned char>(f[off + static_cast<std::size_t>(i)]);
    return static_cast<int>(v);
  };
  const std::size_t today = 6 * 72, yesterday = 5 * 72;
  char line[96];
  std::snprintf(line, sizeof line, "today/yesterday calls:%3d/%-3d - msg:%3d/%-3d - netmsg:%4d/%-4d  ",
                at(today + 8) + at(today + 24 + 8), at(yesterday + 8) + at(yesterday + 24 + 8),
                at(today + 12) + at(today + 24 + 12), at(yesterday + 12) + at(yesterday + 24 + 12),
                at(today + 48 + 12), at(yesterday + 48 + 12));
  return line;
}

// A stand-in tree of three nodes, no node person, faster scans and ticks,
// and the console started on it in tmux.
class ScreensE2E : public ::testing::TestWithParam<Size> {
 protected:
  void SetUp() override { start(GetParam()); }
  void start(Size size) {
    size_ = size;
    top_ = tmp_.dir() + "tree";
    ASSERT_EQ(run(quote(bbs_sim_binary()) + " init " + quote(top_) + " --nodes 3 --users 40 --seed 5"), 0);
    std::string cfg = testutil::read_file(top_ + "/tarn.cfg");
    replace_setting(cfg, 4, "200");
    replace_setting(cfg, 5, "100");
    replace_setting(cfg, 10, "-1");
    replace_setting(cfg, 11, "-1");
    testutil::write_file(top_ + "/tarn.cfg", cfg);
    tmux_ = std::make_unique<Tmux>(top_, size.width, size.height);
    run_ = std::make_unique<ConsoleRun>(*tmux_, top_);
    ASSERT_TRUE(run_->start(wrapper_)) << tmux_->dump();
    // The statistics read, so that the main screen a test keeps is the one
    // it must come back to.
    const std::string counts = status_counts_of(top_);
    ASSERT_TRUE(tmux_->wait_for([&] { return tmux_->row(size.height - 1).rfind(counts, 0) == 0; }))
        << counts << "\n" << tmux_->dump();
  }
  void TearDown() override {
    if (run_) run_->stop();
    run_.reset();
    tmux_.reset();
  }

  // The main screen without what changes by itself: the clock at the end of
  // the status line and the rotating help-bar text.
  std::vector<std::string> main_screen() {
    std::vector<std::string> rows = tmux_->screen();
    rows.resize(static_cast<std::size_t>(size_.height));
    for (std::string& r : rows)
      if (r.rfind(kHelpBarStart, 0) == 0) r = kHelpBarStart;
    std::string& status = rows.back();
    status = status.substr(0, 64);
    return rows;
  }
  // Waits for the main screen as it stood in `before`, every row whole.
  void expect_main_screen(const std::vector<std::string>& before) {
    EXPECT_TRUE(tmux_->wait_for([&] { return main_screen() == before; })) << tmux_->dump();
  }
  // Answers every "--more--" with a blank until the exit line shows.
  int page_to_exit_line() {
    int pauses = 0;
    for (int i = 0; i < 10; ++i) {
      bool at_more = false;
      bool ok = tmux_->wait_for([&] {
        if (tmux_->screen_contains(kExit)) return true;
        at_more = tmux_->row(size_.height - 1) == "--more--";
        return at_more;
      });
      if (!ok) ADD_FAILURE() << tmux_->dump();
      if (!ok || !at_more) return pauses;
      ++pauses;
      tmux_->literal(" ");
      tmux_->wait_for([&] { return tmux_->row(size_.height - 1) != "--more--"; });
    }
    return pauses;
  }

  Size size_{};
  std::string wrapper_;  // put in front of the console's command line
  testutil::TempDir tmp_;
  std::string top_;
  std::unique_ptr<Tmux> tmux_;
  std::unique_ptr<ConsoleRun> run_;
};

TEST_P(ScreensE2E, SystemInfo) {
  Tmux& t = *tmux_;
  const auto before = main_screen();
  t.literal("i");
  ASSERT_TRUE(t.wait_for_text("----------------------- The Tarn/2 System info screen  ----------------------"))
      << t.dump();
  EXPECT_TRUE(t.screen_contains("Drive Label       FS      Where       Size        Free (% free)")) << t.dump();
  EXPECT_TRUE(t.screen_contains(" version: ")) << t.dump();
  EXPECT_TRUE(t.screen_contains(". Started from drive ")) << t.dump();
  page_to_exit_line();
  t.literal("x");
  expect_main_screen(before);
}

TEST_P(ScreensE2E, Settings) {
  Tmux& t = *tmux_;
  const auto before = main_screen();
  t.literal("k");
  ASSERT_TRUE(t.wait_for_text("--------------------------- The Tarn/2 Info Screen --------------------------"))
      << t.dump();
  // On 25 rows the wrapped command lines scroll the first page up a row.
  EXPECT_TRUE(t.wait_for([&] {
    return t.screen_contains("BBS directory                     " + top_ + "/bbs/") &&
           t.screen_contains("Node to which Tarn logs in        Disabled") &&
           t.screen_contains("Sending tips every                Disabled");
  })) << t.dump();
  const int pauses = page_to_exit_line();
  EXPECT_EQ(pauses > 0, size_.height == 25);
  EXPECT_TRUE(t.screen_contains("Executable file                   " +
                                std::filesystem::canonical(tarn_binary()).string()))
      << t.dump();
  EXPECT_TRUE(t.screen_contains("Path to tarn.cfg                  tarn.cfg")) << t.dump();
  t.literal("x");
  expect_main_screen(before);
}

TEST_P(ScreensE2E, Help) {
  Tmux& t = *tmux_;
  const auto before = main_screen();
  t.literal("h");
  ASSERT_TRUE(t.wait_for_text("--------------------------- The Tarn/2 Online-Help --------------------------"))
      << t.dump();
  const std::string line_l = " l            * view BBBS log file (log of currently active node)";
  if (size_.height == 25) {
    ASSERT_TRUE(t.wait_for([&] { return t.row(24) == "--more--"; })) << t.dump();
    EXPECT_EQ(t.row(23), line_l);
    t.literal(" ");
    ASSERT_TRUE(t.wait_for_text(kExit)) << t.dump();
    EXPECT_EQ(t.row(0), " b              view BBBS bulletins (prompts for a bulletin number)");
    EXPECT_EQ(t.row(3), " w              call history chart (weekdays, hours, the last 30 days)");
    EXPECT_EQ(t.row(6), kExit);
  } else {
    ASSERT_TRUE(t.wait_for_text(kExit)) << t.dump();
    EXPECT_EQ(t.row(23), line_l);
    EXPECT_EQ(t.row(30), kExit);
  }
  t.literal("x");
  expect_main_screen(before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScreensE2E, ::testing::Values(Size{80, 25}, Size{80, 50}),
                         [](const auto& info) { return "h" + std::to_string(info.param.height); });

// The system information of a console started in a mount namespace of its
// own, with file systems mounted for the test: a full one, one of three
// petabytes, a kernel-only one and thirty small ones, more than a screen
// holds.
class SystemInfoE2E : public ScreensE2E {
 protected:
  void SetUp() override {}
  void start_in_namespace() {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting in a namespace of its own needs root";
    // unshare -m makes every mount private from / down, which the kernel
    // refuses where / is no mount point; mounts that stayed shared would show
    // outside the namespace too.
    if (!testutil::root_is_a_mount_point())
      GTEST_SKIP() << "/ is not a mount point here (a chroot or a container): unshare -m cannot make the test's mounts private";
    ASSERT_EQ(run("unshare -m true"), 0) << "unshare -m is not available";
    mnt_ = tmp_.dir() + "mnt";
    const std::string script = tmp_.dir() + "mounts.sh";
    testutil::write_file(script,
                         "set -e\n"
                         "m=" + quote(mnt_) + "\n"
                         "mkdir -p \"$m/full\" \"$m/huge\" \"$m/proc\"\n"
                         "mount -t tmpfs -o size=64k tarn-full \"$m/full\"\n"
                         "dd if=/dev/zero of=\"$m/full/fill\" bs=4k 2>/dev/null || true\n"
                         "mount -t tmpfs -o size=3P tarn-huge \"$m/huge\"\n"
                         "mount -t proc tarn-proc \"$m/proc\"\n"
                         "for i in $(seq -w 1 30); do mkdir -p \"$m/p$i\"; "
                         "mount -t tmpfs -o size=1m tarn-p$i \"$m/p$i\"; done\n"
                         "exec \"$@\"\n");
    wrapper_ = "unshare -m sh " + quote(script);
    start({80, 25});
  }
  // Every row of the listing, page after page, answering each --more--
  // with a blank; the pages' --more-- rows left out.
  std::vector<std::string> all_pages() {
    std::vector<std::string> rows;
    for (int page = 0; page < 20; ++page) {
      bool at_more = false;
      EXPECT_TRUE(tmux_->wait_for([&] {
        at_more = tmux_->row(24) == "--more--";
        return at_more || tmux_->screen_contains(kExit);
      })) << tmux_->dump();
      const std::vector<std::string> shown = tmux_->screen();
      std::vector<std::string> screen = shown;
      screen.resize(at_more ? 24 : 25);
      rows.insert(rows.end(), screen.begin(), screen.end());
      if (!at_more) break;
      tmux_->literal(" ");
      // The next page, which may end at a --more-- again.
      EXPECT_TRUE(tmux_->wait_for([&] { return tmux_->screen() != shown; })) << tmux_->dump();
    }
    return rows;
  }
  std::string mnt_;
};

TEST_F(SystemInfoE2E, FullHugeAndManyFileSystems) {
  ASSERT_NO_FATAL_FAILURE(start_in_namespace());
  if (IsSkipped()) return;
  Tmux& t = *tmux_;
  t.literal("i");
  ASSERT_TRUE(t.wait_for_text("----------------------- The Tarn/2 System info screen  ----------------------"))
      << t.dump();
  const std::vector<std::string> rows = all_pages();
  auto figures_of = [&](const std::string& mount) {
    const auto it = std::find(rows.begin(), rows.end(), mount);
    return it == rows.end() || it + 1 == rows.end() ? std::string("(not listed)") : *(it + 1);
  };
  // The full one is listed, with 0 free.
  EXPECT_EQ(figures_of(mnt_ + "/full"), "                  tmpfs    Other     0.06 MB      0.00 MB ( 0%)");
  // Petabytes in terabytes, in the columns of the others.
  EXPECT_EQ(figures_of(mnt_ + "/huge"), "                  tmpfs    Other  3072.00 TB   3072.00 TB (100%)");
  // A kernel-only type is not listed.
  EXPECT_EQ(figures_of(mnt_ + "/proc"), "(not listed)");
  // All thirty, past the first screen.
  for (int i = 1; i <= 30; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "/p%02d", i % 100);
    EXPECT_EQ(figures_of(mnt_ + name), "                  tmpfs    Other     1.00 MB      1.00 MB (100%)") << name;
  }
  // An eight-character type keeps its blank before the Where column.
  for (const std::string& r : rows) {
    if (r.size() > 26 && r.compare(18, 8, "devtmpfs") == 0) {
      EXPECT_EQ(r.substr(18, 15), "devtmpfs Other ") << r;
    }
  }
  // The last page ends with the exit line, after the totals when this
  // machine has a local file system (one on a block device).
  std::vector<std::string> shown = rows;
  while (!shown.empty() && shown.back().empty()) shown.pop_back();
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.back(), kExit);
  const std::string& before_exit = shown[shown.size() - 2];
  EXPECT_TRUE(before_exit.empty() || before_exit.rfind("Local drives total:", 0) == 0) << before_exit;
  t.literal("x");
  ASSERT_TRUE(t.wait_for([&] { return t.row(24).find("today/yesterday") == 0; })) << t.dump();
}

class BulletinE2E : public ScreensE2E {
 protected:
  void SetUp() override {
    start({80, 25});
    // Fifty numbered lines; the third holds an escape sequence.
    std::string text;
    for (int i = 1; i <= 50; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "Bulletin line %02d%s\r\n", i, i == 3 ? " \x1b[31mred" : "");
      text += line;
    }
    testutil::write_file(top_ + "/bbs/bull/bull7", text);
  }
  void open_bulletin() {
    tmux_->literal("b");
    ASSERT_TRUE(tmux_->wait_for_text("Show bulletin number...?")) << tmux_->dump();
    tmux_->literal("7");
    tmux_->keys("Enter");
    ASSERT_TRUE(tmux_->wait_for([&] { return tmux_->row(24) == "--more-- (Y/n/c):"; })) << tmux_->dump();
  }
};

TEST_F(BulletinE2E, PagesThroughALongBulletin) {
  Tmux& t = *tmux_;
  const auto before = main_screen();
  open_bulletin();
  EXPECT_EQ(t.row(0), "Bulletin line 01");
  // The escape byte shows as its glyph; the colour does not change.
  EXPECT_EQ(t.row(2), "Bulletin line 03 \u2190[31mred");
  EXPECT_EQ(t.row(22), "Bulletin line 23");
  t.literal("y");
  ASSERT_TRUE(t.wait_for([&] { return t.row(0) == "Bulletin line 24"; })) << t.dump();
  EXPECT_TRUE(t.wait_for([&] { return t.row(24) == "--more-- (Y/n/c):"; })) << t.dump();
  EXPECT_EQ(t.row(22), "Bulletin line 46");
  t.literal(" ");
  ASSERT_TRUE(t.wait_for([&] { return t.row(0) == "Bulletin line 47"; })) << t.dump();
  EXPECT_TRUE(t.wait_for([&] { return t.row(5) == "----------------------- press any key to exit ------------------------"; }))
      << t.dump();
  EXPECT_EQ(t.row(3), "Bulletin line 50");
  t.literal("x");
  expect_main_screen(before);
}

// A c at the bulletin's --more-- lasts for the bulletin: the help screen
// shown after it starts with its first page and pauses at its --more--.
TEST_F(BulletinE2E, ContinuousLastsForTheBulletinOnly) {
  Tmux& t = *tmux_;
  const auto before = main_screen();
  open_bulletin();
  t.literal("c");
  ASSERT_TRUE(t.wait_for([&] { return t.row(24) == "----------------------- press any key to exit ------------------------"; }))
      << t.dump();
  EXPECT_EQ(t.row(22), "Bulletin line 50");
  t.literal("x");
  expect_main_screen(before);
  t.literal("h");
  ASSERT_TRUE(t.wait_for([&] { return t.row(24) == "--more--"; })) << t.dump();
  EXPECT_EQ(t.row(0).rfind(kTitle, 0), 0u) << t.dump();
  EXPECT_EQ(t.row(1), "--------------------------- The Tarn/2 Online-Help --------------------------");
  EXPECT_EQ(t.row(23), " l            * view BBBS log file (log of currently active node)");
  t.literal(" ");
  ASSERT_TRUE(t.wait_for_text(kExit)) << t.dump();
  t.literal("x");
  expect_main_screen(before);
}

// While "--more--" waits, the monitor goes on: a login and a node that
// starts are both taken in, and the login is on the main screen as soon as
// the pager lets go.
TEST_F(BulletinE2E, MonitorRunsWhileTheMoreWaits) {
  Tmux& t = *tmux_;
  open_bulletin();
  const std::string name = "PAGER TEST CALLER";
  ASSERT_EQ(run(quote(bbs_sim_binary()) + " login " + quote(top_) + " 2 " + quote(name) + " --speed 33600"), 0);
  // A run marker written after the login: once the monitor logs the node as
  // running, it has scanned past the login too.
  testutil::write_file(top_ + "/bbs/node/bbbsrun.3", std::to_string(getpid()));
  const std::string log = top_ + "/tarn.log";
  ASSERT_TRUE(t.wait_for([&] {
    return testutil::read_file(log).find("Status of node 3 changed to 'running'.") != std::string::npos;
  })) << testutil::read_file(log);
  EXPECT_EQ(t.row(24), "--more-- (Y/n/c):") << t.dump();
  t.literal("n");
  EXPECT_TRUE(t.wait_for([&] {
    return t.row(0).rfind(kTitle, 0) == 0 && t.row(5).find(name) != std::string::npos &&
           t.row(5).find("33600") != std::string::npos;
  }, 3.0)) << t.dump();
  std::remove((top_ + "/bbs/node/bbbsrun.3").c_str());
}

}  // namespace
}  // namespace e2e
