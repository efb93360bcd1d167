// The screen lock's rules are checked where they apply: a caller that breaks
// one stops at once instead of racing the other threads.
#include <gtest/gtest.h>

#include <functional>

#include "app/blanker.h"
#include "app/key_table.h"
#include "app/tick_loop.h"
#include "console/prompts.h"
#include "core_fixture.h"
#include "formats/user_file.h"
#include "lastcallers/call_book.h"
#include "lastcallers/last_callers.h"
#include "monitor/node_monitor.h"
#include "monitor/run_state.h"
#include "screens/overview.h"
#include "furniture/title_bar.h"

namespace tarn {
namespace {

// One row of the rule table: an operation and the lock state it demands. The test puts the fixture
// in the opposite state before the call, so needs_lock picks which way the rule is broken.
struct Rule {
  const char* what;
  bool needs_lock;  // false: the operation takes the lock itself
  // Takes the fixture as a parameter because each row's fixture is built only inside the death
  // statement, in the child process.
  std::function<void(CoreFixture&)> call;
};

TEST(LockRules, WrongCallerStopsAtOnce) {
#ifdef NDEBUG
  // A fatal failure returns from the test here, so without assertions no row runs: the calls would
  // go ahead in the wrong lock state instead of stopping.
  GTEST_FAIL() << "assertions are off (NDEBUG): the lock rules are not checked; build the tests as Debug";
#endif
  // The threadsafe style starts the test binary afresh for each death statement and runs this test
  // again up to that statement, so the table and the loop must come out the same on every run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Rule rules[] = {
      {"wait_key", true, [](CoreFixture& f) { console::wait_key(f.con); }},
      {"show_message", true, [](CoreFixture& f) { console::show_message(f.con, "text"); }},
      {"prompt_number", true, [](CoreFixture& f) { console::prompt_number(f.con, " N? "); }},
      {"prompt_text", true, [](CoreFixture& f) { console::prompt_text(f.con, " T? ", 30); }},
      {"a key read", true, [](CoreFixture& f) { f.con.read_key(false); }},
      {"write_stderr onto the console", true, [](CoreFixture& f) { write_stderr(f.sys, "x"); }},
      {"probe_run_state", true, [](CoreFixture& f) { probe_run_state(f.sys, 1); }},
      {"start_node", true, [](CoreFixture& f) { start_node(f.sys, 1); }},
      {"record_login", true, [](CoreFixture& f) { record_login(f.sys, 1, "NAME"); }},
      {"record_logout", true, [](CoreFixture& f) { record_logout(f.sys, 0, 1, "NAME"); }},
      {"draw_title_bar", true, [](CoreFixture& f) { draw_title_bar(f.sys); }},
      {"draw_table_header", true, [](CoreFixture& f) { draw_table_header(f.sys); }},
      {"draw_node_rows", true, [](CoreFixture& f) { draw_node_rows(f.sys, f.ms); }},
      {"draw_status_line", true, [](CoreFixture& f) { draw_status_line(f.sys, f.ms, false); }},
      {"dispatch_key", true, [](CoreFixture& f) { dispatch_key(f.sys, f.ms); }},
      {"blanker_check", true, [](CoreFixture& f) { blanker_check(f.sys, f.ms); }},
      {"run_main_loop", true, [](CoreFixture& f) { run_main_loop(f.sys, f.ms); }},
      {"tick_draw", false, [](CoreFixture& f) { tick_draw(f.sys, f.ms); }},
      {"tick_key", false, [](CoreFixture& f) { tick_key(f.sys, f.ms); }},
      {"find_caller", false, [](CoreFixture& f) { find_caller(f.sys, "NAME"); }},
      {"look_through_user_file", false,
       [](CoreFixture& f) { look_through_user_file(f.sys, [](const unsigned char*, std::size_t, std::int64_t, void*) {
                              return kUserLookGoesOn;
                            }, nullptr); }},
      {"store_calls", false, [](CoreFixture& f) { store_calls(f.sys, nullptr, 0); }},
      {"the call book's take", false,
       [](CoreFixture& f) {
         // The book is built while the fixture's lock is still held, so its constructor runs under
         // the same broken rule as take.
         CallBook book(f.sys, CallBookTiming{});
         std::vector<CallEvent> none;
         book.take(none);
       }},
      {"node_status_scan", false, [](CoreFixture& f) { node_status_scan(f.sys); }},
      {"monitor_thread", false, [](CoreFixture& f) { monitor_thread(f.sys); }},
  };
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.what);
    // The child must die with held_by_me, the text of the failed assertion, in its error output; a
    // death for another reason fails the row. For example, wait_key has needs_lock true and is
    // called after the unlock, while tick_draw has false and is called with the lock still held.
    EXPECT_DEATH(
        {
          CoreFixture f;  // holds the lock
          if (r.needs_lock) f.sys.screen_lock.unlock();
          r.call(f);
        },
        "held_by_me")
        << (r.needs_lock ? "called without the screen lock" : "called holding the screen lock");
  }
}

}  // namespace
}  // namespace tarn
