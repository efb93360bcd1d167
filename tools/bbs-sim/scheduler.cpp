/*
 * Decides what happens on each tick and keeps the seats in step with it, without touching a file.
 * A tick first counts down the seated calls and ends one that is due; otherwise a roll chooses the
 * kind of event. Counters gather in the seat during a call and leave in its Logout event. A seed
 * repeats its sequence only with the same callers and the same running nodes, and each draw moves
 * the generator on, so adding or reordering draws changes everything after them.
 */
#include "scheduler.h"

#include <algorithm>

namespace bbssim {

bool operator==(const CallCounters& a, const CallCounters& b) {
  return a.msgs_left == b.msgs_left && a.msgs_read == b.msgs_read && a.msgs_grabbed == b.msgs_grabbed &&
         a.uploads == b.uploads && a.downloads == b.downloads && a.kbytes_up == b.kbytes_up &&
         a.kbytes_down == b.kbytes_down;
}

bool operator==(const Event& a, const Event& b) {
  return a.type == b.type && a.node == b.node && a.user == b.user && a.activity == b.activity &&
         a.speed == b.speed && a.speed_mark == b.speed_mark && a.call_ticks == b.call_ticks &&
         a.counters == b.counters && a.dropped == b.dropped && a.text == b.text && a.mail_msgs == b.mail_msgs;
}

std::string describe(const Event& e) {
  std::string n = "node " + std::to_string(e.node);
  switch (e.type) {
    case EventType::Idle: return "idle";
    case EventType::Login:
      return n + ": login of user " + std::to_string(e.user) + " at " +
             (e.speed == 0 ? std::string("local") : std::to_string(e.speed) + (e.speed_mark ? "M" : "")) + " for " +
             std::to_string(e.call_ticks) + " ticks";
    case EventType::Activity: return n + ": activity " + std::to_string(e.activity);
    case EventType::Logout: return n + ": logout of user " + std::to_string(e.user) + (e.dropped ? " (dropped)" : "");
    case EventType::Message: return n + ": message to the own node: " + utf8_from_cp850(e.text);
    case EventType::Crash: return n + ": crash";
    case EventType::Mail: return "mail session, " + std::to_string(e.mail_msgs) + " messages";
  }
  return "?";
}

namespace {

// Repeated entries are weights: 28800 stands 3 times among 12, so a quarter of the draws give it.
const std::uint32_t kSpeeds[] = {2400, 9600, 14400, 14400, 19200, 28800, 28800, 28800, 33600, 33600, 57600, 64000};
const std::uint8_t kActivities[] = {1, 1, 1, 2, 3, 3, 4, 5, 5, 6, 7, 8, 9, 10, 11};
const char* const kTexts[] = {
    "help", "tipsoff", "tipson", "please tipsoff", "tipson please", "HELP", "TIPSOFF",
    "Moi! Onko siellä ketään?", "Who are you?", "Miten menee? Mitä kuuluu?",
};

}  // namespace

Scheduler::Scheduler(std::uint32_t seed, int node_count, int own_node, std::vector<int> callers)
    : rng_(seed), nodes_(node_count), own_(own_node), callers_(std::move(callers)),
      seats_(static_cast<std::size_t>(node_count) + 1) {}

Event Scheduler::logout(int n, bool dropped) {
  Seat& s = seats_[static_cast<std::size_t>(n)];
  Event e;
  e.type = EventType::Logout;
  e.node = n;
  e.user = s.user;
  e.dropped = dropped;
  // A dropped call makes no draw and reports no counters.
  if (!dropped) {
    s.counters.msgs_read += rng_.below(30);
    e.counters = s.counters;
  }
  // Frees the seat, so it has to come after the user and the counters are copied into the event.
  s = Seat();
  return e;
}

Event Scheduler::login(int n) {
  // Users not on line now.
  std::vector<int> free_users;
  for (int u : callers_) {
    bool on = false;
    // A user can hold one seat at a time, so anybody already seated is left out of the draw.
    for (int k = 1; k <= nodes_ && !on; ++k) on = seats_[static_cast<std::size_t>(k)].on && seats_[static_cast<std::size_t>(k)].user == u;
    if (!on) free_users.push_back(u);
  }
  // With everybody on line the tick passes as Idle, the default type of an Event.
  if (free_users.empty()) return Event();
  Event e;
  e.node = n;
  e.type = EventType::Login;
  e.user = free_users[rng_.below(static_cast<std::uint32_t>(free_users.size()))];
  bool sysop_free = std::find(free_users.begin(), free_users.end(), 0) != free_users.end();
  // Gives the SysOp 80 logins in 1000 on top of the share from the even draw above.
  if (sysop_free && rng_.chance(80)) e.user = 0;
  // The SysOp is always local, without a draw; other callers are local 80 times in 1000.
  if (e.user == 0 || rng_.chance(80)) {
    e.speed = 0;
  } else {
    e.speed = rng_.pick(kSpeeds);
    if (e.speed >= 57600 && rng_.chance(500)) e.speed_mark = 1;
  }
  e.activity = 1;
  e.call_ticks = rng_.range(kMinCallTicks, kMaxCallTicks);
  Seat& s = seats_[static_cast<std::size_t>(n)];
  s.on = true;
  s.user = e.user;
  s.activity = e.activity;
  s.ticks_left = e.call_ticks;
  s.counters = CallCounters();
  return e;
}

Event Scheduler::change_activity(int n) {
  Seat& s = seats_[static_cast<std::size_t>(n)];
  std::uint8_t a = rng_.pick(kActivities);
  // The event has to bring a change: a repeated 1 becomes 5, any other repeated code becomes 1.
  if (a == s.activity) a = a == 1 ? 5 : 1;
  CallCounters& c = s.counters;
  switch (a) {
    case 1: c.msgs_read += rng_.below(25); break;
    case 3: c.msgs_left += 1 + rng_.below(3); break;
    case 4: c.msgs_grabbed += 5 + rng_.below(60); break;
    case 5:
      c.downloads += 1 + rng_.below(3);
      c.kbytes_down += 20 + rng_.below(2500);
      break;
    case 6:
      c.uploads += 1;
      c.kbytes_up += 10 + rng_.below(1500);
      break;
    default: break;
  }
  s.activity = a;
  Event e;
  e.type = EventType::Activity;
  e.node = n;
  e.activity = a;
  return e;
}

Event Scheduler::next(const std::vector<bool>& running) {
  // A node beyond the end of the vector counts as not running.
  auto runs = [&](int n) { return static_cast<std::size_t>(n) < running.size() && running[static_cast<std::size_t>(n)]; };
  std::vector<int> seated, free_nodes;
  for (int n = 1; n <= nodes_; ++n) {
    Seat& s = seats_[static_cast<std::size_t>(n)];
    if (s.on) {
      // Every seat counts down on every tick, whichever node the event is for.
      if (s.ticks_left > 0) --s.ticks_left;
      seated.push_back(n);
    } else if (n != own_ && runs(n)) {
      free_nodes.push_back(n);
    }
  }
  // One event per tick, so when two calls are due the lower node goes first and the other waits at
  // 0 for a later tick. Lost processes come before calls whose time is up.
  for (int n : seated)
    if (!runs(n)) return logout(n, true);
  for (int n : seated)
    if (seats_[static_cast<std::size_t>(n)].ticks_left <= 0) return logout(n, false);

  Event e;
  // Out of 1000: 0 to 11 is a crash, 12 to 34 mail, 35 to 84 a message, the rest a login, a change
  // of activity or nothing. A roll that finds no fitting node gives Idle and is not repeated.
  std::uint32_t roll = rng_.below(1000);
  if (roll < 12) {
    if (!free_nodes.empty()) {
      e.type = EventType::Crash;
      // Only nodes without a caller are chosen, so a Crash event does not cut off a call.
      e.node = free_nodes[rng_.below(static_cast<std::uint32_t>(free_nodes.size()))];
    }
    return e;
  }
  if (roll < 35) {
    e.type = EventType::Mail;
    e.mail_msgs = 1 + rng_.below(40);
    return e;
  }
  if (roll < 85) {
    if (!seated.empty() && own_ >= 1 && own_ <= nodes_) {
      e.type = EventType::Message;
      e.node = seated[rng_.below(static_cast<std::uint32_t>(seated.size()))];
      e.user = seats_[static_cast<std::size_t>(e.node)].user;
      e.text = cp850(rng_.pick(kTexts));
    }
    return e;
  }
  std::uint32_t w_login = callers_.empty() ? 0 : static_cast<std::uint32_t>(free_nodes.size());
  std::uint32_t w_activity = static_cast<std::uint32_t>(seated.size());
  // One ticket for each free node, one for each seated caller and 3 for an idle tick. With 2 free
  // nodes and 3 callers, pick is 0 to 7: 0 and 1 log in, 2 to 4 change activity, 5 to 7 do
  // nothing.
  std::uint32_t pick = rng_.below(w_login + w_activity + 3);
  if (pick < w_login) return login(free_nodes[pick]);
  if (pick < w_login + w_activity) return change_activity(seated[pick - w_login]);
  return e;
}

std::vector<Event> Scheduler::end_all() {
  std::vector<Event> out;
  // Calls with ticks left end as orderly ones, so their counters are kept.
  for (int n = 1; n <= nodes_; ++n)
    if (seats_[static_cast<std::size_t>(n)].on) out.push_back(logout(n, false));
  return out;
}

}  // namespace bbssim
