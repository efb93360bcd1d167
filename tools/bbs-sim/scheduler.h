// The BBS's callers as a repeatable sequence of events: one event per tick,
// drawn from a seeded generator and from which nodes run. It keeps who sits
// on which node; the run loop turns each event into file changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records.h"
#include "rng.h"

namespace bbssim {

enum class EventType { Idle, Login, Activity, Logout, Message, Crash, Mail };

struct Event {
  EventType type = EventType::Idle;
  int node = 0;
  int user = 0;                   // Login, Logout, Message: the caller's user record
  std::uint8_t activity = 0;      // Login, Activity: the new activity code
  std::uint32_t speed = 0;        // Login: 0 for a local login
  std::uint8_t speed_mark = 0;    // Login
  int call_ticks = 0;             // Login: ticks the call will last
  CallCounters counters;          // Logout: what the caller did during the call
  bool dropped = false;           // Logout: the node's process went away mid-call
  std::string text;               // Message: text for the own node (code page 850)
  std::uint32_t mail_msgs = 0;    // Mail: messages a network mail session brought
};

bool operator==(const CallCounters& a, const CallCounters& b);
bool operator==(const Event& a, const Event& b);

// Short description of an event for the run's own output (UTF-8).
std::string describe(const Event& e);

class Scheduler {
 public:
  // `callers`: user records that may call (the SysOp, record 0, calls
  // locally now and then when it is in the list). own_node gets no caller.
  Scheduler(std::uint32_t seed, int node_count, int own_node, std::vector<int> callers);

  // One tick. running[n] (n = 1..node_count; slot 0 unused) tells whether
  // node n's process runs now.
  Event next(const std::vector<bool>& running);

  // Ends every call still going (an orderly stop): one Logout each.
  std::vector<Event> end_all();

  bool seated(int n) const { return seats_.at(static_cast<std::size_t>(n)).on; }
  int seated_user(int n) const { return seats_.at(static_cast<std::size_t>(n)).user; }

  static constexpr int kMinCallTicks = 5;
  static constexpr int kMaxCallTicks = 25;

 private:
  struct Seat {
    bool on = false;
    int user = 0;
    std::uint8_t activity = 0;
    int ticks_left = 0;
    CallCounters counters;
  };
  Event logout(int n, bool dropped);
  Event login(int n);
  Event change_activity(int n);

  Rng rng_;
  int nodes_;
  int own_;
  std::vector<int> callers_;
  std::vector<Seat> seats_;
};

}  // namespace bbssim
