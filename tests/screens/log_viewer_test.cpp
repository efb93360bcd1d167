#include "screens/log_viewer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "formats/activity_log.h"
#include "platform/file.h"
#include "wait_terminal.h"
#include "texts.h"

namespace tarn {
namespace {

using Rows = std::vector<std::string>;

using testtext::kMore;

// Lines "L1" (oldest) to "L<count>", each ending in CR LF.
std::string numbered_log_lines(int count) {
  std::string f;
  for (int i = 1; i <= count; ++i) f += "L" + std::to_string(i) + "\r\n";
  return f;
}

// A screen of `height` rows: an empty first row, lines `from` down to `to`,
// then `tail` on the next row, then blank rows.
Rows page(int height, int from, int to, const std::string& tail) {
  Rows r = {""};
  for (int i = from; i >= to; --i) r.push_back("L" + std::to_string(i));
  r.push_back(tail);
  r.resize(static_cast<std::size_t>(height));
  return r;
}

// Views `bytes` (nullptr: a missing file) as the v key does, with the lock
// held, answering with `keys`; returns the screens at the key waits.
std::vector<Rows> view(WaitFixture& f, const char* bytes, std::size_t size, const char* keys) {
  const std::string path = f.path("tarn.log");
  if (bytes != nullptr) testutil::write_file(path, std::string(bytes, size));
  f.term.push_keys(keys);
  f.sys.screen_lock.lock();
  view_log(f.sys, path);
  EXPECT_TRUE(f.sys.screen_lock.held_by_me());
  f.sys.screen_lock.unlock();
  std::vector<Rows> out;
  for (const console::Screen& s : f.term.waits) out.push_back(WaitFixture::rows(s));
  return out;
}

std::vector<Rows> view(WaitFixture& f, const std::string& bytes, const char* keys) {
  return view(f, bytes.data(), bytes.size(), keys);
}

void append_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Rows with_bar(Rows r, int height) {
  r.push_back(kExitBar);
  r.resize(static_cast<std::size_t>(height));
  return r;
}

TEST(LogViewer, TextNewestLineFirst) {
  const std::string long_line = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }();
  struct Case {
    const char* what;
    std::string bytes;
    bool missing;
    Rows shown;  // rows above the exit bar
  };
  const Case cases[] = {
      {"three lines", "first\r\nsecond\r\nthird\r\n", false, {"", "third", "second", "first"}},
      {"no final line end", "one\r\ntwo", false, {"", "two", "one"}},
      {"empty file", "", false, {""}},
      {"missing file", "", true, {""}},
      {"line feeds alone", "one\ntwo\n", false, {"", "two", "one"}},
      {"an empty line kept", "one\r\n\r\nthree\r\n", false, {"", "three", "", "one"}},
      {"NUL and carriage returns dropped", std::string("a\0b\rc\r\nd\r\n", 10), false, {"", "d", "abc"}},
      // 2500 bytes without a line feed: pieces of 1024, 1024 and the 452
      // after the line end before them, each an empty row of its own.
      {"a run of NULs as empty rows, one for each piece",
       "old\r\n" + std::string(2500, '\0') + "\r\n",
       false,
       {"", "", "", "", "old"}},
      {"300 characters in pieces, nothing lost",
       "old\r\n" + long_line + "\r\n",
       false,
       {"", long_line.substr(0, 80), long_line.substr(80, 80), long_line.substr(160, 80), long_line.substr(240),
        "old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitFixture f;
    auto waits = c.missing ? view(f, nullptr, 0, " ") : view(f, c.bytes, " ");
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0], with_bar(c.shown, 25));
    EXPECT_EQ(f.con.screen.row_trimmed(0), "");  // cleared after the key
    EXPECT_EQ(f.sleeps.load(), c.missing ? 5 : 0);
  }
}

TEST(LogViewer, FileBytesAreGlyphs) {
  WaitFixture f;
  const std::string line = "\x1b[2J\x07\x84\x8e\x08x";
  view(f, line + "\r\n", " ");
  const console::Screen& s = f.term.waits.at(0);
  for (std::size_t i = 0; i < line.size(); ++i) {
    EXPECT_EQ(s.at(static_cast<int>(i), 1).ch, static_cast<unsigned char>(line[i])) << i;
    EXPECT_EQ(s.at(static_cast<int>(i), 1).attr, 0x07) << i;
  }
}

TEST(LogViewer, PagesBreakTwoRowsAboveTheBottom) {
  // A screen of 10 rows: a page holds eight lines.
  struct Case {
    const char* what;
    int lines;
    const char* keys;
    std::vector<Rows> waits;
  };
  const Case cases[] = {
      {"exactly one screenful", 8, " ", {page(10, 8, 1, kExitBar)}},
      {"one line more", 9, "y ", {page(10, 9, 2, kMore), page(10, 1, 1, kExitBar)}},
      {"several pages, y and any other key",
       20,
       "y\r ",
       {page(10, 20, 13, kMore), page(10, 12, 5, kMore), page(10, 4, 1, kExitBar)}},
      {"n ends at once without the bar", 20, "n", {page(10, 20, 13, kMore)}},
      {"c shows the rest without stopping",
       20,
       "c ",
       {page(10, 20, 13, kMore), {"L9", "L8", "L7", "L6", "L5", "L4", "L3", "L2", "L1", kExitBar}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitFixture f(80, 10);
    auto waits = view(f, numbered_log_lines(c.lines), c.keys);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(f.term.pending_keys(), 0u);
    EXPECT_EQ(f.con.screen.row_trimmed(1), "");
  }
}

// Waits until the reader has filled the ring and stands at it.
void wait_for_full_ring(LogRing& ring) {
  EXPECT_TRUE(ring.ring.wait_full(std::chrono::seconds(20))) << "the reader did not fill the ring within 20 s";
}

TEST(LogViewer, NAtAFullRingEndsTheReader) {
  WaitFixture f;
  const std::string file = numbered_log_lines(5000);
  f.write("big.log", file);
  LogRing ring(f.path("big.log"), f.sys.sleep);
  f.term.at_wait = [&](std::size_t n) {
    if (n == 1) wait_for_full_ring(ring);
  };
  f.term.push_keys("n");
  f.sys.screen_lock.lock();
  view_log_ring(f.sys, ring);
  // Returning means the reader has ended: the view waits for it.
  EXPECT_TRUE(ring.ring.stopped());
  EXPECT_LT(ring.bytes_read.load(), static_cast<std::int64_t>(file.size()));
  EXPECT_EQ(f.term.waits.size(), 1u);

  // A new view of the same file starts at once.
  f.term.at_wait = nullptr;
  f.term.push_keys("n");
  view_log(f.sys, f.path("big.log"));
  f.sys.screen_lock.unlock();
  ASSERT_EQ(f.term.waits.size(), 2u);
  EXPECT_EQ(f.term.waits[1].row_trimmed(1), "L5000");
  EXPECT_EQ(f.term.waits[1].row_trimmed(23), "L4978");
}

TEST(LogViewer, FirstScreenBeforeTheReaderGetsFar) {
  WaitFixture f;
  std::string file;
  std::size_t longest = 0;
  for (int i = 1; i <= 100000; ++i) {
    std::string line = "12:00 01.01.24 event number " + std::to_string(i) + "\r\n";
    longest = std::max(longest, line.size());
    file += line;
  }
  f.write("long.log", file);
  LogRing ring(f.path("long.log"), f.sys.sleep);
  std::int64_t read_at_prompt = -1;
  std::size_t shown = 0;
  f.term.at_wait = [&](std::size_t n) {
    if (n != 1) return;
    read_at_prompt = ring.bytes_read.load();
    // What stands on the screen came from these lines of the file, CR LF
    // each.
    for (int y = 1; y <= 23; ++y) shown += f.term.waits[0].row_trimmed(y).size() + 2;
  };
  f.term.push_keys("n");
  f.sys.screen_lock.lock();
  view_log_ring(f.sys, ring);
  f.sys.screen_lock.unlock();
  ASSERT_EQ(f.term.waits.size(), 1u);
  EXPECT_EQ(f.term.waits[0].row_trimmed(1), "12:00 01.01.24 event number 100000");
  EXPECT_EQ(f.term.waits[0].row_trimmed(23), "12:00 01.01.24 event number 99978");
  EXPECT_EQ(f.term.waits[0].row_trimmed(24), kMore);
  // Ahead of the screen the reader holds the ring and one line, and reads
  // the file a block at a time.
  EXPECT_GT(read_at_prompt, 0);
  EXPECT_LE(read_at_prompt, static_cast<std::int64_t>(shown + kRingSize + longest + kReadBlock));
}

// Lines cross the reader's block boundaries everywhere; a whole view reads
// every byte of the file once, not a block again at each crossing.
TEST(LogViewer, ReadsEachByteOfTheFileOnce) {
  WaitFixture f;
  const std::string file = numbered_log_lines(3000);
  f.write("tarn.log", file);
  LogRing ring(f.path("tarn.log"), f.sys.sleep);
  f.term.push_keys("c ");
  f.sys.screen_lock.lock();
  view_log_ring(f.sys, ring);
  f.sys.screen_lock.unlock();
  ASSERT_EQ(f.term.waits.size(), 2u);
  EXPECT_EQ(f.term.waits[1].row_trimmed(23), "L1");
  EXPECT_EQ(ring.bytes_read.load(), static_cast<std::int64_t>(file.size()));
}

// A tail of NULs far longer than a line: the first page comes after a few
// pieces of it, and n ends the view without the rest being read.
TEST(LogViewer, ARunWithoutLineEndsDoesNotKeepTheViewerFromItsKeys) {
  WaitFixture f;
  const std::string path = f.path("node1.log");
  f.write("node1.log", "12:00 the last real line\r\n");
  constexpr std::uintmax_t kSize = std::uintmax_t{64} << 20;
  std::filesystem::resize_file(path, kSize);  // sparse: costs no disk
  LogRing ring(path, f.sys.sleep);
  f.term.push_keys("n");
  f.sys.screen_lock.lock();
  view_log_ring(f.sys, ring);
  f.sys.screen_lock.unlock();
  ASSERT_EQ(f.term.waits.size(), 1u);
  EXPECT_EQ(f.term.waits[0].row_trimmed(24), kMore);
  EXPECT_EQ(f.term.waits[0].row_trimmed(1), "");
  EXPECT_LT(ring.bytes_read.load(), std::int64_t{1} << 20) << "the reader went through the run before the keys";
}

// The log is rotated while the view waits: renamed away with a new one in
// its place, or copied away and truncated in place (logrotate's
// copytruncate) and written anew, shorter or longer than before. The view
// goes on in the old log as far as it has it and ends with a notice; no line
// of the new log appears. Lines merely appended go on being shown.
TEST(LogViewer, ARotatedLogIsNotMixedWithItsSuccessor) {
  const auto fresh_lines = [](int count) {
    std::string fresh;
    for (int i = 1; i <= count; ++i) fresh += "NEW" + std::to_string(i) + "\r\n";
    return fresh;
  };
  struct Case {
    const char* what;
    std::function<void(const std::string& path, WaitFixture& f)> rotate;
    bool replaced;
  };
  const Case cases[] = {
      {"renamed away",
       [&](const std::string& path, WaitFixture& f) {
         ASSERT_EQ(std::rename(path.c_str(), f.path("tarn.log.1").c_str()), 0);
         f.write("tarn.log", fresh_lines(3000));
       },
       true},
      {"truncated to a few new lines",
       [&](const std::string& path, WaitFixture&) {
         std::filesystem::resize_file(path, 0);
         append_bytes(path, fresh_lines(3));
       },
       true},
      {"truncated and grown past the old end",
       [&](const std::string& path, WaitFixture&) {
         std::filesystem::resize_file(path, 0);
         append_bytes(path, fresh_lines(4000));
       },
       true},
      {"only appended to", [&](const std::string& path, WaitFixture&) { append_bytes(path, fresh_lines(1500)); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitFixture f(80, 10);
    const std::string path = f.path("tarn.log");
    f.write("tarn.log", numbered_log_lines(3000));
    LogRing ring(path, f.sys.sleep);
    f.term.at_wait = [&](std::size_t n) {
      if (n != 1) return;
      wait_for_full_ring(ring);
      c.rotate(path, f);
    };
    f.term.push_keys("c ");
    f.sys.screen_lock.lock();
    view_log_ring(f.sys, ring);
    f.sys.screen_lock.unlock();
    ASSERT_EQ(f.term.waits.size(), 2u);
    const Rows last = WaitFixture::rows(f.term.waits[1]);
    EXPECT_EQ(last[9], kExitBar);
    if (c.replaced) {
      EXPECT_EQ(last[8], kLogReplaced);
      // Above the notice the old file's lines, one after the other.
      const int above = std::atoi(last[7].c_str() + 1);
      EXPECT_GT(above, 1);
      for (int y = 7; y >= 0; --y) EXPECT_EQ(last[static_cast<std::size_t>(y)], "L" + std::to_string(above + 7 - y));
    } else {
      EXPECT_EQ(last[8], "L1");  // the old lines to the first
    }
    for (const console::Screen& s : f.term.waits)
      for (const std::string& row : WaitFixture::rows(s)) EXPECT_EQ(row.find("NEW"), std::string::npos) << row;
  }
}

TEST(LogViewer, WritersGoOnWhileTheViewWaits) {
  WaitFixture f;
  f.sys.config.log_file = f.path("tarn.log");
  f.write("tarn.log", numbered_log_lines(3000));
  LogRing ring(f.sys.config.log_file, f.sys.sleep);
  int logged = -1;
  int sleeps_while_logging = -1;
  f.term.at_wait = [&](std::size_t n) {
    if (n != 1) return;
    wait_for_full_ring(ring);
    const int before = f.sleeps.load();
    logged = log_event(f.sys, "written while the view waits");
    sleeps_while_logging = f.sleeps.load() - before;
  };
  f.term.push_keys("n");
  f.sys.screen_lock.lock();
  view_log_ring(f.sys, ring);
  f.sys.screen_lock.unlock();
  EXPECT_EQ(logged, 0);
  EXPECT_EQ(sleeps_while_logging, 0);
  const std::string after = testutil::read_file(f.sys.config.log_file);
  EXPECT_NE(after.find("written while the view waits\r\n"), std::string::npos);
}

// The reader's open retries of a file held shut show who has the screen
// lock while the view waits for its first bytes.
TEST(LogViewer, ScreenLockWhileWaitingForTheReader) {
  struct Case {
    const char* what;
    bool node_log;  // l: the lock is given up before the view
    bool expect_free;
  };
  const Case cases[] = {
      {"v keeps the lock", false, false},
      {"l gives it up", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitFixture f;
    f.write("node2.log", "x\r\n");
    f.sys.bbbs.node_log_file[2] = f.path("node2.log");
    platform::File holder;
    ASSERT_TRUE(holder.open(f.path("node2.log"), platform::Access::Read, platform::Share::DenyReadWrite,
                            platform::Mode::Binary));
    int free_seen = 0;
    f.on_sleep = [&] {
      // The viewer gives the lock up only once it waits; give it the chance.
      for (int i = 0; i < 100000 && free_seen == 0; ++i) {
        if (f.sys.screen_lock.try_lock()) {
          f.sys.screen_lock.unlock();
          ++free_seen;
          break;
        }
        if (!c.expect_free) break;
        std::this_thread::yield();
      }
    };
    f.term.push_keys(" ");
    f.sys.screen_lock.lock();
    if (c.node_log) {
      view_node_log(f.sys, 2);
    } else {
      view_log(f.sys, f.path("node2.log"));
    }
    EXPECT_TRUE(f.sys.screen_lock.held_by_me());
    f.sys.screen_lock.unlock();
    EXPECT_EQ(f.sleeps.load(), 5);
    EXPECT_EQ(free_seen > 0, c.expect_free);
    ASSERT_EQ(f.term.waits.size(), 1u);
    EXPECT_EQ(f.term.waits[0].row_trimmed(1), kExitBar);
  }
}

TEST(LogViewer, NodeLogs) {
  struct Case {
    const char* what;
    int n;
    const char* prompt_keys;
    bool shown;          // a view ran
    std::string row1;    // its first line
  };
  const Case cases[] = {
      {"l on node 2", 2, "", true, "node two"},
      {"0: the system log", 0, "", true, "system"},
      {"above node_count: only the exit bar", 7, "", true, kExitBar},
      {"outside 0 to 43: nothing", 44, "", false, ""},
      {"-3: nothing", -3, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitFixture f;
    f.sys.bbbs.node_count = 3;
    f.write("system.log", "system\r\n");
    f.write("node2.log", "node two\r\n");
    f.sys.bbbs.node_log_file[0] = f.path("system.log");
    f.sys.bbbs.node_log_file[2] = f.path("node2.log");
    f.term.push_keys(c.prompt_keys);
    f.term.push_keys(" ");
    f.sys.screen_lock.lock();
    f.con.screen.put("main screen");
    view_node_log(f.sys, c.n);
    EXPECT_TRUE(f.sys.screen_lock.held_by_me());
    f.sys.screen_lock.unlock();
    const std::size_t prompt_waits = std::string(c.prompt_keys).size();
    if (!c.shown) {
      EXPECT_EQ(f.term.waits.size(), prompt_waits);
      EXPECT_EQ(f.con.screen.row_trimmed(0), "main screen");
      continue;
    }
    ASSERT_EQ(f.term.waits.size(), prompt_waits + 1);
    EXPECT_EQ(f.term.waits.back().row_trimmed(1), c.row1);
  }
}

}  // namespace
}  // namespace tarn
