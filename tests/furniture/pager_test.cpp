/*
 * Drives more_prompt and page_break on a headless console: keys are queued first, the call runs,
 * and the test then checks the answer, the cursor, the keys left over and the screen as it stood
 * at each wait. The answer also stays in sys.more_state, where Continuous lets both calls go on
 * without reading a key. One test uses a terminal that a second thread sets off instead, since a
 * key queued beforehand would be there whether or not the pager let go of the screen lock.
 */
#include "furniture/pager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "screens/screen_fixture.h"
#include "texts.h"

namespace tarn {
namespace {

TEST(MorePrompt, AnswersPromptsAndTheClearedScreen) {
  using M = MoreState;
  struct Case {
    M start;
    std::vector<int> keys;
    MoreMode mode;
    M expect;
  };
  // Where a key should change the answer, the start state differs from the expected one, so a key
  // that was ignored shows up as a failure.
  const Case cases[] = {
      {M::Yes, {'n'}, MoreMode::OnNewLine, M::No},
      {M::Yes, {'N'}, MoreMode::AtCursor, M::No},
      {M::No, {'y'}, MoreMode::OnNewLine, M::Yes},
      {M::No, {'Y'}, MoreMode::PageBreak, M::Yes},
      {M::Yes, {'c'}, MoreMode::PageBreak, M::Continuous},
      {M::No, {'C'}, MoreMode::AtCursor, M::Continuous},
      // q, Q and Esc stop as n does, as more and less are left.
      {M::Yes, {'q'}, MoreMode::OnNewLine, M::No},
      {M::Yes, {'Q'}, MoreMode::AtCursor, M::No},
      {M::Yes, {27}, MoreMode::PageBreak, M::No},
      // Any other key leaves the answer as it was.
      {M::No, {' '}, MoreMode::OnNewLine, M::No},
      {M::Yes, {' '}, MoreMode::AtCursor, M::Yes},
      {M::No, {13}, MoreMode::PageBreak, M::No},
      // An extended key: its second code is read and dropped, even one that
      // looks like an answer.
      {M::No, {0, 'y'}, MoreMode::OnNewLine, M::No},
      {M::Yes, {0, 'n'}, MoreMode::PageBreak, M::Yes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " first key " << c.keys[0]);
    ScreenFixture f;
    f.sys.more_state = c.start;
    f.screen().put("text on the page");
    f.screen().move(5, 10);
    f.screen().set_attr(0x4F);
    for (int k : c.keys) f.term.push_key(k);
    f.term.push_key('z');  // not the pager's
    EXPECT_EQ(more_prompt(f.sys, c.mode), c.expect);
    EXPECT_EQ(f.sys.more_state, c.expect);
    // One wait for each code read: {0, 'n'} makes two, the plain keys one. It is an ASSERT because
    // waits[0] is read next.
    ASSERT_EQ(f.term.waits.size(), c.keys.size());
    const console::Screen& at_wait = f.term.waits[0];
    if (c.mode == MoreMode::OnNewLine) {
      // The cursor stood at column 5 of row 10, so a prompt on a new line starts at column 0 of
      // row 11; the other modes write from column 5 of row 10.
      EXPECT_EQ(at_wait.row_trimmed(11), testtext::kMore);
      EXPECT_EQ(at_wait.at(0, 11).attr, 0x4F);
    } else {
      EXPECT_EQ(at_wait.row_trimmed(10).substr(5), c.mode == MoreMode::AtCursor ? testtext::kMore : "--more--");
      EXPECT_EQ(at_wait.at(5, 10).attr, 0x4F);
    }
    // The page is still there while the prompt waits; the clearing comes only after the answer.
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
  f.sys.more_state = MoreState::Continuous;
  f.screen().put("page text");
  f.screen().move(3, 7);
  // Were this key read, the answer would turn to No; it has to stay queued.
  f.term.push_key('n');
  EXPECT_EQ(more_prompt(f.sys, MoreMode::OnNewLine), MoreState::Continuous);
  EXPECT_TRUE(f.term.waits.empty());
  EXPECT_EQ(f.term.pending_keys(), 1u);
  EXPECT_EQ(f.screen().row_trimmed(0), "page text");
  EXPECT_EQ(f.screen().x(), 3);
  EXPECT_EQ(f.screen().y(), 7);
}

TEST(MorePrompt, ReturnsWithTheLockHeldWhenTheCallerHadGivenItUp) {
  // Yes takes the path that waits for a key, Continuous the early return; both must take the lock
  // again.
  for (MoreState start : {MoreState::Yes, MoreState::Continuous}) {
    ScreenFixture f;
    f.sys.more_state = start;
    f.sys.screen_lock.unlock();
    f.term.push_key('y');
    more_prompt(f.sys, MoreMode::OnNewLine);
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
  int input_fd() const override { return fds_[0]; }
  int read_key(int timeout_ms) override {
    // A wait without limit gets end of input instead of blocking, so a pager that keeps the lock
    // fails the test rather than hanging it.
    if (!locked_elsewhere) return timeout_ms == -1 ? console::kEndOfInput : console::kNoKey;
    if (answered) return timeout_ms == -1 ? console::kEndOfInput : console::kNoKey;
    answered = true;
    return 'y';
  }
  void lock_was_taken() {
    // Set before the byte is written, so a reader woken by the pipe already finds the flag true.
    locked_elsewhere = true;
    if (::write(fds_[1], "k", 1) != 1) ADD_FAILURE() << "pipe write";
  }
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
  // Starting from No, a Yes can only come from the 'y' that read_key hands out after the worker
  // had the lock.
  sys.more_state = MoreState::No;
  sys.screen_lock.lock();
  std::thread worker([&] {
    sys.screen_lock.lock();
    term.lock_was_taken();
    sys.screen_lock.unlock();
  });
  EXPECT_EQ(more_prompt(sys, MoreMode::OnNewLine), MoreState::Yes);
  EXPECT_TRUE(term.locked_elsewhere);
  EXPECT_TRUE(sys.screen_lock.held_by_me());
  // Must come before the join: a worker still blocked on the lock could otherwise never end.
  sys.screen_lock.unlock();
  worker.join();
}

TEST(PageBreak, PausesOnlyOnTheLastRowAndClearsWhateverTheAnswer) {
  {
    ScreenFixture f;
    f.screen().put("a line\n");
    f.term.push_key('q');
    EXPECT_FALSE(page_break(f.sys));
    EXPECT_TRUE(f.term.waits.empty());
    EXPECT_EQ(f.term.pending_keys(), 1u);
    EXPECT_EQ(f.screen().row_trimmed(0), "a line");
    EXPECT_EQ(f.screen().y(), 1);
  }
  struct Case {
    std::vector<int> keys;
    bool stops;  // the screen prints no more of its text
  };
  // n pages on here, unlike at the pager's own prompt; q, Q and Esc stop.
  const Case cases[] = {
      {{'y'}, false}, {{'n'}, false}, {{'N'}, false}, {{' '}, false}, {{'c'}, false},
      {{13}, false},  {{0, 'q'}, false}, {{'q'}, true}, {{'Q'}, true},  {{27}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first key " << c.keys[0]);
    ScreenFixture f;
    f.screen().move(0, 23);
    // The line end moves the cursor from row 23 to row 24, the last one, where page_break pauses.
    f.screen().put("the row above the last\n");
    for (int k : c.keys) f.term.push_key(k);
    EXPECT_EQ(page_break(f.sys), c.stops);
    ASSERT_EQ(f.term.waits.size(), c.keys.size());
    EXPECT_EQ(f.term.pending_keys(), 0u);
    EXPECT_EQ(f.term.waits[0].row_trimmed(23), "the row above the last");
    EXPECT_EQ(f.term.waits[0].row_trimmed(24), "--more--");
    EXPECT_TRUE(all_blank(f.screen()));
    EXPECT_EQ(f.screen().x(), 0);
    EXPECT_EQ(f.screen().y(), 0);
  }
}

TEST(PageBreak, ContinuousClearsWithoutPausing) {
  ScreenFixture f;
  f.sys.more_state = MoreState::Continuous;
  f.screen().move(0, 23);
  f.screen().put("a full page\n");
  // Left unread, though on the last row it would otherwise stop the output and return true.
  f.term.push_key('q');
  EXPECT_FALSE(page_break(f.sys));
  EXPECT_TRUE(f.term.waits.empty());
  EXPECT_EQ(f.term.pending_keys(), 1u);
  EXPECT_TRUE(all_blank(f.screen()));
  EXPECT_EQ(f.screen().y(), 0);
}

}  // namespace
}  // namespace tarn
