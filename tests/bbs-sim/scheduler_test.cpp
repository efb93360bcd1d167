// The event generator behind `bbs-sim run`.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "rng.h"
#include "scheduler.h"

using bbssim::Event;
using bbssim::EventType;
using bbssim::Scheduler;

namespace {

// Nodes are numbered from 1, so flag vectors indexed by node need 7 entries with slot 0 unused,
// and the own node is the last one.
constexpr int kSchedulerNodes = 6;
constexpr int kOwn = 6;

// Users 0 to 39; the rules test expects user 0 to call only with speed 0.
std::vector<int> callers() {
  std::vector<int> c;
  for (int u = 0; u < 40; ++u) c.push_back(u);
  return c;
}

// Which nodes run at each tick: mostly all, with a node down now and then,
// drawn from a generator of its own.
std::vector<std::vector<bool>> running_pattern(int ticks) {
  std::vector<std::vector<bool>> out;
  bbssim::Rng rng(99);
  // The flags carry over from tick to tick, so a node that goes down stays down until a later draw
  // picks it again. The fixed seed gives each call the same pattern for the same number of ticks.
  std::vector<bool> r(kSchedulerNodes + 1, true);
  for (int t = 0; t < ticks; ++t) {
    if (rng.chance(30)) r[static_cast<std::size_t>(rng.range(1, kSchedulerNodes))] = false;
    // Drawn after the line above, so a node picked by both in one tick ends up running.
    if (rng.chance(60)) r[static_cast<std::size_t>(rng.range(1, kSchedulerNodes))] = true;
    out.push_back(r);
  }
  return out;
}

// Builds a new scheduler for each call, so two results can differ only through the seed or the
// pattern.
std::vector<Event> sequence(std::uint32_t seed, const std::vector<std::vector<bool>>& pattern) {
  Scheduler s(seed, kSchedulerNodes, kOwn, callers());
  std::vector<Event> out;
  for (const auto& r : pattern) out.push_back(s.next(r));
  return out;
}

TEST(Scheduler, SameSeedSameEvents) {
  auto pattern = running_pattern(3000);
  EXPECT_EQ(sequence(17, pattern), sequence(17, pattern));
  // Without this, a generator that ignores its seed would pass.
  EXPECT_NE(sequence(17, pattern), sequence(18, pattern));
}

TEST(Scheduler, EventsKeepTheRulesOfTheBbs) {
  auto pattern = running_pattern(5000);
  Scheduler s(3, kSchedulerNodes, kOwn, callers());
  // The test's own model of who is on which node, changed only by the login and logout events it
  // receives.
  std::map<int, int> seat_user;   // node -> user on it
  std::map<int, int> seat_since;  // node -> tick of its login
  std::map<EventType, int> seen;
  for (int t = 0; t < static_cast<int>(pattern.size()); ++t) {
    const auto& run = pattern[static_cast<std::size_t>(t)];
    // A caller on a node whose process went away must be dropped first.
    int down_seated = 0;
    // Counted before next(), against the seats left by the previous tick. With two such callers
    // the drops take two ticks, since a tick yields one event.
    for (auto [n, u] : seat_user)
      if (!run[static_cast<std::size_t>(n)]) ++down_seated;
    Event e = s.next(run);
    ++seen[e.type];
    SCOPED_TRACE("tick " + std::to_string(t) + ": " + bbssim::describe(e));
    if (down_seated > 0) {
      ASSERT_EQ(e.type, EventType::Logout);
      EXPECT_TRUE(e.dropped);
      EXPECT_FALSE(run[static_cast<std::size_t>(e.node)]);
    }
    switch (e.type) {
      case EventType::Login:
        EXPECT_NE(e.node, kOwn);
        EXPECT_TRUE(run[static_cast<std::size_t>(e.node)]);
        EXPECT_FALSE(seat_user.count(e.node));
        for (auto [n, u] : seat_user) EXPECT_NE(u, e.user) << "already on node " << n;
        EXPECT_EQ(e.activity, 1);
        if (e.speed == 0) { EXPECT_EQ(e.speed_mark, 0); }
        if (e.user == 0) { EXPECT_EQ(e.speed, 0u) << "the SysOp calls locally"; }
        seat_user[e.node] = e.user;
        seat_since[e.node] = t;
        break;
      case EventType::Activity:
        ASSERT_TRUE(seat_user.count(e.node));
        EXPECT_GE(e.activity, 1);
        EXPECT_LE(e.activity, 11);
        break;
      case EventType::Logout:
        ASSERT_TRUE(seat_user.count(e.node));
        EXPECT_EQ(e.user, seat_user[e.node]);
        // One event per tick: a call may wait a few ticks for its logout.
        EXPECT_LE(t - seat_since[e.node], Scheduler::kMaxCallTicks + kSchedulerNodes);
        // A dropped call is exempt from the minimum because its node can go down right after the
        // login.
        if (!e.dropped) { EXPECT_GE(t - seat_since[e.node], Scheduler::kMinCallTicks); }
        seat_user.erase(e.node);
        break;
      case EventType::Message:
        ASSERT_TRUE(seat_user.count(e.node));
        EXPECT_EQ(e.user, seat_user[e.node]);
        EXPECT_FALSE(e.text.empty());
        break;
      case EventType::Crash:
        EXPECT_NE(e.node, kOwn);
        EXPECT_TRUE(run[static_cast<std::size_t>(e.node)]);
        EXPECT_FALSE(seat_user.count(e.node)) << "only free nodes crash";
        break;
      case EventType::Mail: EXPECT_GE(e.mail_msgs, 1u); break;
      case EventType::Idle: break;
    }
    // The switch has already applied the event to the model, so this compares both sides as they
    // stand after the tick.
    for (auto [n, u] : seat_user) EXPECT_EQ(s.seated(n), true);
  }
  // The rules above would also hold for a scheduler that only returns Idle, so each other type
  // must have come at least once.
  for (EventType t : {EventType::Login, EventType::Activity, EventType::Logout, EventType::Message, EventType::Crash,
                      EventType::Mail})
    EXPECT_GT(seen[t], 0) << "event type " << static_cast<int>(t) << " never came";

  // Ending the run gives one ordinary logout for each caller still seated and frees the seats.
  auto ends = s.end_all();
  EXPECT_EQ(ends.size(), seat_user.size());
  for (const Event& e : ends) {
    EXPECT_EQ(e.type, EventType::Logout);
    EXPECT_FALSE(e.dropped);
    EXPECT_FALSE(s.seated(e.node));
  }
}

// An own node of -1 matches no node number. Comparing the whole set shows both that nodes 1 to 3
// each got a login and that no other number did.
TEST(Scheduler, WithoutAnOwnNodeEveryNodeTakesCallsAndNoMessagesGo) {
  Scheduler s(5, 3, -1, callers());
  std::set<int> used;
  std::vector<bool> all(4, true);
  for (int t = 0; t < 2000; ++t) {
    Event e = s.next(all);
    EXPECT_NE(e.type, EventType::Message);
    if (e.type == EventType::Login) used.insert(e.node);
  }
  EXPECT_EQ(used, (std::set<int>{1, 2, 3}));
}

}  // namespace
