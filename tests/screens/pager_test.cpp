/*
 * Drives the two pause functions, more_prompt and page_break, and the bulletin viewer with keys
 * queued in advance, then checks the screens captured at the waits. The answer lives in
 * sys.more_state, which outlasts a single call: a c given in the bulletin viewer is still set when
 * the viewer returns, and the screens that pause through page_break have to start without it. The
 * screen lock is the other shared state: it is given up during a wait and held again on return,
 * which a second thread proves. Keys left in the queue show that nothing read further than it
 * should.
 */
#include "screens/pager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "screen_fixture.h"
#include "screens/help.h"
#include "screens/settings.h"
#include "screens/system_info.h"
#include "screens/user_db_stats.h"

namespace tarn {
namespace {

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
  return text;
}

// Runs the b command with `keys` typed (the number prompt's keys first) and
// returns the screens at the waits that came after the prompt.
std::vector<console::Screen> run_bulletin(ScreenFixture& f, const std::string& number_keys,
                                          const std::string& pager_keys) {
  // All keys must be queued before the call, because show_bulletin runs to its end on this thread
  // and nothing could type in between.
  f.term.push_keys((number_keys + pager_keys).c_str());
  show_bulletin(f.sys);
  std::vector<console::Screen> w = f.term.waits;
  // Reading the number costs one wait per key, so "7\r" accounts for the first two screens and
  // what remains belongs to the pager. The min keeps the erase inside the vector if the viewer
  // stopped reading early.
  w.erase(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(std::min(number_keys.size(), w.size())));
  return w;
}

TEST(MorePrompt, AnswersPromptsAndTheClearedScreen) {
  using M = MoreState;
  struct Case {
    M start;
    // Key codes are ints in a vector because an extended key arrives as two codes, the first of
    // them 0, which could not stand inside a C string.
    std::vector<int> keys;
    int mode;
    M expect;
  };
  // The start state differs from the expected one wherever a key should change the answer, and
  // equals it wherever the key should be ignored, so neither kind of row can pass by accident.
  const Case cases[] = {
      {M::MoreYes, {'n'}, 1, M::MoreNo},
      {M::MoreYes, {'N'}, 0, M::MoreNo},
      {M::MoreNo, {'y'}, 1, M::MoreYes},
      {M::MoreNo, {'Y'}, 2, M::MoreYes},
      {M::MoreYes, {'c'}, 2, M::MoreContinuous},
      {M::MoreNo, {'C'}, 0, M::MoreContinuous},
      // Any other key leaves the answer as it was.
      {M::MoreNo, {' '}, 1, M::MoreNo},
      {M::MoreYes, {' '}, 0, M::MoreYes},
      {M::MoreNo, {13}, 2, M::MoreNo},
      // An extended key: its second code is read and dropped, even one that
      // looks like an answer.
      {M::MoreNo, {0, 'y'}, 1, M::MoreNo},
      {M::MoreYes, {0, 'n'}, 2, M::MoreYes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " first key " << c.keys[0]);
    ScreenFixture f;
    f.sys.more_state = c.start;
    f.screen().put("text on the page");
    // Column 5 of row 10 tells the modes apart: mode 1 puts its prompt at the start of row 11,
    // while modes 0 and 2 write it right at the cursor. The unusual attribute set next shows that
    // the prompt takes the current colour.
    f.screen().move(5, 10);
    f.screen().set_attr(0x4F);
    for (int k : c.keys) f.term.push_key(k);
    f.term.push_key('z');  // not the pager's
    EXPECT_EQ(more_prompt(f.sys, c.mode), c.expect);
    EXPECT_EQ(f.sys.more_state, c.expect);
    // One wait per key code: {0, 'y'} must give two, which proves that the second code was
    // consumed and not left for the next reader.
    ASSERT_EQ(f.term.waits.size(), c.keys.size());
    const console::Screen& at_wait = f.term.waits[0];
    if (c.mode == 1) {
      EXPECT_EQ(at_wait.row_trimmed(11), "--more-- (Y/n/c):");
      EXPECT_EQ(at_wait.at(0, 11).attr, 0x4F);
    } else {
      // The substr drops the five blank columns before the cursor. Mode 2 differs from mode 0 only
      // in its shorter prompt; it still accepts y and c, as the cases show.
      EXPECT_EQ(at_wait.row_trimmed(10).substr(5), c.mode == 0 ? "--more-- (Y/n/c):" : "--more--");
      EXPECT_EQ(at_wait.at(5, 10).attr, 0x4F);
    }
    // The captured screen still has the page text, so the clearing checked next happens after the
    // answer and not before the prompt.
    EXPECT_EQ(at_wait.row_trimmed(0), "text on the page");
    EXPECT_TRUE(all_blank(f.screen()));
    EXPECT_EQ(f.screen().x(), 0);
    EXPECT_EQ(f.screen().y(), 0);
    EXPECT_EQ(f.term.pending_keys(), 1u);
    EXPECT_TRUE(f.sys.screen_lock.held_by_me());
  }
}

TEST(MorePrompt, ContinuousReturnsAtOnceAndLeavesTheScreen) {
  ScreenFixture f;
  f.sys.more_state = MoreState::MoreContinuous;
  f.screen().put("page text");
  f.screen().move(3, 7);
  // This key would turn the state to MoreNo if it were read, so both the result and the pending
  // count reveal an unwanted read.
  f.term.push_key('n');
  EXPECT_EQ(more_prompt(f.sys, 1), MoreState::MoreContinuous);
  EXPECT_TRUE(f.term.waits.empty());
  EXPECT_EQ(f.term.pending_keys(), 1u);
  EXPECT_EQ(f.screen().row_trimmed(0), "page text");
  EXPECT_EQ(f.screen().x(), 3);
  EXPECT_EQ(f.screen().y(), 7);
}

TEST(MorePrompt, ReturnsWithTheLockHeldWhenTheCallerHadGivenItUp) {
  // The two states cover both ways out of more_prompt: MoreYes waits for a key, while
  // MoreContinuous returns early and must still take the lock.
  for (MoreState start : {MoreState::MoreYes, MoreState::MoreContinuous}) {
    ScreenFixture f;
    f.sys.more_state = start;
    f.sys.screen_lock.unlock();
    f.term.push_key('y');
    more_prompt(f.sys, 1);
    EXPECT_TRUE(f.sys.screen_lock.held_by_me()) << static_cast<int>(start);
  }
}

// A keyboard whose key comes only once another thread has held the screen
// lock, so the answer arrives only if the pager gave the lock up to wait.
class LockProbeTerminal : public console::HeadlessTerminal {
 public:
  LockProbeTerminal() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~LockProbeTerminal() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // The read end of the pipe stands in for the keyboard, so a wait on this descriptor wakes when
  // lock_was_taken writes its byte. That byte is not read back; the answered flag is what limits
  // the answer to one key.
  int input_fd() const override { return fds_[0]; }
  int read_key(int timeout_ms) override {
    // Until the worker has had the lock, a read with timeout -1 reports end of input instead of
    // blocking, so a pager that keeps the lock makes the test fail rather than hang.
    if (!locked_elsewhere) return timeout_ms == -1 ? console::kEndOfInput : console::kNoKey;
    if (answered) return timeout_ms == -1 ? console::kEndOfInput : console::kNoKey;
    answered = true;
    return 'y';
  }
  void lock_was_taken() {
    // The flag has to be set before the write: the byte can wake the reader at once, and read_key
    // would find no key if the flag were still false.
    locked_elsewhere = true;
    if (::write(fds_[1], "k", 1) != 1) ADD_FAILURE() << "pipe write";
  }
  // Atomic because the worker sets it while the main thread may be reading it; answered is touched
  // only by read_key.
  std::atomic<bool> locked_elsewhere{false};
  bool answered = false;

 private:
  int fds_[2];
};

TEST(MorePrompt, GivesTheScreenLockUpWhileItWaits) {
  LockProbeTerminal term;
  console::Console con(term);
  System sys;
  sys.console = &con;
  con.lock = &sys.screen_lock;
  con.waits_release = std::this_thread::get_id();
  // Starting from MoreNo means that MoreYes can only come from the y that read_key hands out after
  // the worker's turn.
  sys.more_state = MoreState::MoreNo;
  // Taken before the worker starts, so the worker blocks in lock() until the pager lets go.
  sys.screen_lock.lock();
  std::thread worker([&] {
    sys.screen_lock.lock();
    term.lock_was_taken();
    sys.screen_lock.unlock();
  });
  EXPECT_EQ(more_prompt(sys, 1), MoreState::MoreYes);
  EXPECT_TRUE(term.locked_elsewhere);
  EXPECT_TRUE(sys.screen_lock.held_by_me());
  // Must come before the join: had the pager kept the lock throughout, the worker would still be
  // blocked on it and join would never return.
  sys.screen_lock.unlock();
  worker.join();
}

TEST(PageBreak, PausesOnlyOnTheLastRowAndClearsWhateverTheAnswer) {
  {
    ScreenFixture f;
    f.screen().put("a line\n");
    f.term.push_key('y');
    page_break(f.sys);
    EXPECT_TRUE(f.term.waits.empty());
    EXPECT_EQ(f.term.pending_keys(), 1u);
    EXPECT_EQ(f.screen().row_trimmed(0), "a line");
    EXPECT_EQ(f.screen().y(), 1);
  }
  for (int key : {'y', 'n', ' ', 'c'}) {
    SCOPED_TRACE(key);
    ScreenFixture f;
    // The line feed after the text on row 23 takes the cursor to row 24, the last of the 25,
    // without scrolling.
    f.screen().move(0, 23);
    f.screen().put("the row above the last\n");
    f.term.push_key(key);
    page_break(f.sys);
    ASSERT_EQ(f.term.waits.size(), 1u);
    EXPECT_EQ(f.term.waits[0].row_trimmed(23), "the row above the last");
    EXPECT_EQ(f.term.waits[0].row_trimmed(24), "--more--");
    EXPECT_TRUE(all_blank(f.screen()));
    EXPECT_EQ(f.screen().x(), 0);
    EXPECT_EQ(f.screen().y(), 0);
  }
}

TEST(PageBreak, ContinuousClearsWithoutPausing) {
  ScreenFixture f;
  f.sys.more_state = MoreState::MoreContinuous;
  f.screen().move(0, 23);
  f.screen().put("a full page\n");
  f.term.push_key('y');
  page_break(f.sys);
  EXPECT_TRUE(f.term.waits.empty());
  EXPECT_EQ(f.term.pending_keys(), 1u);
  EXPECT_TRUE(all_blank(f.screen()));
  EXPECT_EQ(f.screen().y(), 0);
}

TEST(Bulletin, ExactlyOnePageThenTheExitBarOnAnEmptyScreen) {
  for (const char* answer : {"y", " "}) {
    SCOPED_TRACE(answer);
    ScreenFixture f;
    // 23 lines fill rows 0 to 22 and leave the cursor on row 23; the prompt then takes row 24. The
    // pause comes although no text is left, so the exit bar ends up alone on a cleared screen.
    testutil::write_file(f.tmp.file("bull7"), numbered_lines(23));
    auto waits = run_bulletin(f, "7\r", std::string(answer) + "x");
    ASSERT_EQ(waits.size(), 2u);
    auto page = rows_of(waits[0]);
    EXPECT_EQ(page[0], "line 01");
    EXPECT_EQ(page[22], "line 23");
    EXPECT_EQ(page[23], "");
    EXPECT_EQ(page[24], "--more-- (Y/n/c):");
    auto last = rows_of(waits[1]);
    EXPECT_EQ(last[1], kShortExit);
    // Blanking the bar's row lets one comparison with 25 empty strings cover all the other rows.
    last[1].clear();
    EXPECT_EQ(last, std::vector<std::string>(25));
    EXPECT_TRUE(all_blank(f.screen()));
    EXPECT_EQ(f.term.pending_keys(), 0u);
    EXPECT_TRUE(f.pauses.empty());
  }
}

TEST(Bulletin, AnswerNStopsAtOnceWithoutTheExitBar) {
  ScreenFixture f;
  testutil::write_file(f.tmp.file("bull7"), numbered_lines(40));
  auto waits = run_bulletin(f, "7\r", "nz");
  EXPECT_EQ(waits.size(), 1u);
  EXPECT_EQ(f.sys.more_state, MoreState::MoreNo);
  EXPECT_TRUE(all_blank(f.screen()));
  EXPECT_EQ(f.term.pending_keys(), 1u);  // no exit wait took the z
}

TEST(Bulletin, AnswerCScrollsToTheEndThenWaits) {
  ScreenFixture f;
  testutil::write_file(f.tmp.file("bull7"), numbered_lines(60));
  auto waits = run_bulletin(f, "7\r", "cx");
  ASSERT_EQ(waits.size(), 2u);
  auto end = rows_of(waits[1]);
  EXPECT_EQ(end[21], "line 59");
  EXPECT_EQ(end[22], "line 60");
  EXPECT_EQ(end[23], "");
  EXPECT_EQ(end[24], kShortExit);
  EXPECT_EQ(f.sys.more_state, MoreState::MoreContinuous);
  EXPECT_TRUE(all_blank(f.screen()));
}

// An answer c lasts for the screen where it was given: every screen that
// pages with page_break starts with the answer reset and shows its first
// page at a "--more--", also right after a c in the bulletin viewer.
TEST(Bulletin, ContinuousEndsWithTheScreenWhereItWasGiven) {
  struct Case {
    const char* what;
    void (*show)(System&);
    std::string first_row;  // row 0 of the first page
  };
  const std::string title = " The Tarn/2 v0.24b  |  a BBBS/2 monitoring util  |";
  const Case cases[] = {
      {"help", [](System& s) { show_help(s); }, title},
      {"settings", [](System& s) { show_settings(s, "/opt/tarn/tarn"); }, title},
      {"system information",
       [](System& s) {
         platform::HostInfo h;
         // Thirty file systems make the text longer than one page of 25 rows, so there is
         // something to pause for.
         for (int i = 1; i <= 30; ++i) {
           platform::FileSystem fs;
           fs.mount_point = "/m" + std::to_string(i);
           fs.fs_type = "ext4";
           fs.queried = true;
           fs.size_bytes = 1048576;
           fs.free_bytes = 524288;
           h.file_systems.push_back(fs);
         }
         show_system_info(s, h);
       },
       title},
      {"user database statistics", [](System& s) { show_user_db_stats(s); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenFixture f;
    f.sys.bbbs.node_count = 12;
    f.sys.bbbs.user_path = f.tmp.file("bbbsuser.dat");
    testutil::write_file(f.sys.bbbs.user_path, "");
    testutil::write_file(f.tmp.file("bull7"), numbered_lines(60));
    // Leaves MoreContinuous behind on purpose. The waits are then cleared so that only those of
    // the screen under test are counted.
    run_bulletin(f, "7\r", "cx");
    ASSERT_EQ(f.sys.more_state, MoreState::MoreContinuous);
    f.term.waits.clear();
    // The space passes the one pause and the x closes the screen. If the old c still held, there
    // would be no pause and a key would be left over.
    f.term.push_keys(" x");
    c.show(f.sys);
    EXPECT_EQ(f.term.pending_keys(), 0u);
    EXPECT_EQ(f.term.waits.size(), 2u);
    // The checks below index both waits; continue skips them for this screen yet lets the
    // remaining cases run.
    if (f.term.waits.size() != 2) continue;
    EXPECT_EQ(f.term.waits[0].row_trimmed(0), c.first_row);
    EXPECT_EQ(f.term.waits[0].row_trimmed(24), "--more--");
    // The second wait is the closing one, under the exit bar.
    const auto last = rows_of(f.term.waits[1]);
    EXPECT_NE(std::find(last.begin(), last.end(), kExit), last.end());
  }
}

TEST(Bulletin, NameFromNumberAndLanguageWithoutFallBack) {
  struct Case {
    int language;
    std::map<std::string, std::string> files;
    std::string keys;
    std::string shown;  // empty: nothing is shown
  };
  // The language rows go both ways: language 2 wants bull5.2 and ignores bull5, while language 0
  // wants bull5 and ignores bull5.2. With both bull12 and bull1 present, "12" must use both
  // digits.
  const Case cases[] = {
      {0, {{"bull5", "plain"}}, "5\r", "plain"},
      {2, {{"bull5", "plain"}, {"bull5.2", "english"}}, "5\r", "english"},
      {2, {{"bull5", "plain"}}, "5\r", ""},
      {0, {{"bull5.2", "english"}}, "5\r", ""},
      // An empty answer is bulletin 0.
      {0, {{"bull0", "zero"}}, "\r", "zero"},
      {0, {{"bull12", "twelve"}, {"bull1", "one"}}, "12\r", "twelve"},
      // The ends of what a bulletin number holds.
      {0, {{"bull127", "top"}}, "127\r", "top"},
      {0, {{"bull-128", "bottom"}}, "-128\r", "bottom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "language " << c.language << " keys " << c.keys);
    ScreenFixture f;
    f.sys.config.language = static_cast<std::int8_t>(c.language);
    for (const auto& [name, text] : c.files) testutil::write_file(f.tmp.file(name), text + "\r\n");
    // Text from before the command shows that a bulletin that isn't found leaves no trace of the
    // number prompt on the screen.
    f.screen().put("main screen\nsecond row");
    const auto before = rows_of(f.screen());
    auto waits = run_bulletin(f, c.keys, "x");
    if (c.shown.empty()) {
      EXPECT_TRUE(waits.empty());
      EXPECT_EQ(rows_of(f.screen()), before);
      EXPECT_EQ(f.term.pending_keys(), 1u);
      // Five attempts with their pauses between; none after the last.
      EXPECT_EQ(f.pauses, std::vector<int>(4, 200));
    } else {
      ASSERT_EQ(waits.size(), 1u);
      EXPECT_EQ(waits[0].row_trimmed(0), c.shown);
      EXPECT_EQ(waits[0].row_trimmed(2), kShortExit);
      EXPECT_TRUE(f.pauses.empty());
    }
  }
}

// A number past what a bulletin number holds shows nothing, without trying
// a file: never the bulletin that its low 8 bits would name.
TEST(Bulletin, NumberTheAnswerCannotHoldShowsNothing) {
  const char* const typed[] = {"300\r", "200\r", "128\r", "-129\r", "1000\r", "-999\r"};
  for (const char* keys : typed) {
    SCOPED_TRACE(keys);
    ScreenFixture f;
    // These are the names the typed numbers would wrap to in a signed byte: 300 - 256 = 44, 200 -
    // 256 = -56, 128 gives -128, -129 gives 127, 1000 - 1024 = -24 and -999 + 1024 = 25. With all
    // of them present, a wrapped number would show a file.
    for (const char* name : {"bull44", "bull-56", "bull-128", "bull127", "bull-24", "bull25"})
      testutil::write_file(f.tmp.file(name), std::string(name) + "\r\n");
    f.screen().put("main screen");
    const auto before = rows_of(f.screen());
    auto waits = run_bulletin(f, keys, "x");
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(rows_of(f.screen()), before);
    EXPECT_EQ(f.term.pending_keys(), 1u);
    // A missing file leads to pauses between attempts, so an empty list means the number was
    // turned down before any retry.
    EXPECT_TRUE(f.pauses.empty());
  }
}

TEST(Bulletin, LongLineComesInPiecesOf78) {
  std::string line;
  // The pattern repeats every 36 characters, which divides neither 78 nor 80, so a piece that is
  // lost or shifted changes the rows.
  for (int i = 0; i < 200; ++i) line += "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
  ScreenFixture f;
  testutil::write_file(f.tmp.file("bull3"), numbered_lines(22) + line + "\r\nafter\r\n");
  auto waits = run_bulletin(f, "3\r", "yx");
  ASSERT_EQ(waits.size(), 2u);
  // The second piece ends on row 23: the pager comes before the third.
  auto page = rows_of(waits[0]);
  EXPECT_EQ(page[21], "line 22");
  // The pieces follow each other without a break: the second starts in column 78 of row 22, puts
  // two characters there and its other 76 on row 23. Row 22 thus holds characters 0 to 79 and row
  // 23 holds 80 to 155.
  EXPECT_EQ(page[22], line.substr(0, 80));
  EXPECT_EQ(page[23], line.substr(80, 76));
  EXPECT_EQ(page[24], "--more-- (Y/n/c):");
  auto rest = rows_of(waits[1]);
  // Two pieces of 78 make 156 characters, so the third has the last 44 and starts at the top of
  // the cleared page.
  EXPECT_EQ(rest[0], line.substr(156));
  EXPECT_EQ(rest[0].size(), 44u);
  EXPECT_EQ(rest[1], "after");
  EXPECT_EQ(rest[3], kShortExit);
}

TEST(Bulletin, LastLineWithoutLineEndAndBytesShownAsGlyphs) {
  ScreenFixture f;
  // The lone carriage return inside the first line doesn't end it; only the one followed by a line
  // feed does.
  testutil::write_file(f.tmp.file("bull4"), std::string("first \x1b[2J\rx\r\nlast"));
  auto waits = run_bulletin(f, "4\r", "x");
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].row_trimmed(0), "first \x1b[2J\rx");
  EXPECT_EQ(waits[0].row_trimmed(1), "last");
  // Without a final line end the bar comes directly under "last", with no empty row between as
  // there is after text that ends in one.
  EXPECT_EQ(waits[0].row_trimmed(2), kShortExit);
  EXPECT_EQ(waits[0].at(0, 0).attr, 0x07);
}

}  // namespace
}  // namespace tarn
