// Where the calls the monitor sees are booked: the beginnings and ends its
// scan notes under the screen lock are taken here after the scan let the
// lock go. A beginning looks the caller up; an end waits until the BBS has
// written the caller's user record, then is stored with the other ends due
// at that moment in one append or trim, and the bulletin is rewritten (at
// most once per spacing while calls keep ending). Every lookup due at one
// moment is made in one reading of the user file, and on a large file the
// readings are spaced so that they take a small share of the time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/state.h"
#include "formats/user_record.h"
#include "lastcallers/lastcallers_state.h"

namespace tarn {

// A call's beginning or end as a scan noticed it, or a change of the user
// file heard (the ends noticed before it are then due).
struct CallEvent {
  enum class Kind : std::uint8_t { Login, Logout, UserFileChanged };
  Kind kind = Kind::Login;
  int node = 0;
  std::string name;        // Login: the node record's whole name field
  std::uint32_t speed = 0;  // Logout: the speed the call had at its end
  std::time_t at = 0;      // the calendar second it was noticed
};

// While calls keep ending, the last-callers bulletin is rewritten at most
// this often (ms): the first end after a quiet spell shows at once, the
// ends that follow within it together at its close.
inline constexpr int kBulletinSpacingMs = 1000;

struct CallBookTiming {
  // An end waits this long for the caller's user record (a change of the
  // user file heard ends the wait sooner); 0: stored at once.
  int end_wait_ms = 0;
  // While calls keep ending the bulletin is rewritten at most this often:
  // the first end after a quiet spell at once, the ends that follow
  // together at the spell's close. 0: after every batch.
  int bulletin_spacing_ms = 0;
  // After a reading of the user file for lookups that took T of this
  // thread's processor time, the next waits this many times T (at most
  // max_lookup_spacing_ms), so that the readings take at most 1/factor of
  // the time; the lookups that come meanwhile are made together at its
  // end. A small file reads in microseconds: its lookups are made at once.
  // 0: every lookup at once.
  int lookup_spacing_factor = 0;
  int max_lookup_spacing_ms = 0;
  // The clock of the waits; empty: the steady clock (tests set their own).
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// The spacing of the monitor's lookups: the user file read at most 1/1000
// of the time, and the lookups that wait for it made within two seconds.
inline constexpr int kLookupSpacingFactor = 1000;
inline constexpr int kMaxLookupSpacingMs = 2000;

class CallBook {
 public:
  using Clock = std::chrono::steady_clock;

  CallBook(System& sys, CallBookTiming timing);
  CallBook(const CallBook&) = delete;
  CallBook& operator=(const CallBook&) = delete;

  // The one entry point for a scan's events, in the order noticed; called
  // without the screen lock, which it takes only for the short updates of
  // the node table. Does what falls due at once as well.
  void take(std::vector<CallEvent>& events);
  // A change of the user file was heard: the ends waiting are due now.
  void user_file_changed();
  // Stores the ends whose wait is over and rewrites the bulletin when due.
  void run_due();
  // When run_due has work next; Clock::time_point::max() when none waits.
  Clock::time_point next_due() const;
  // At a stop: every waiting end is stored now and a bulletin still due is
  // written.
  void finish();
  // Ends noticed and not yet stored.
  std::size_t waiting() const { return waiting_.size(); }
  // Beginnings noticed and not yet looked up.
  std::size_t logins_waiting() const { return logins_.size(); }

 private:
  struct WaitingEnd {
    int node;
    std::string name;  // login_name at the end
    LoginSnapshot snapshot;
    std::uint32_t speed;
    std::time_t at;
    std::uint64_t call;  // which call of the node
    Clock::time_point due;
  };
  struct WaitingLogin {
    int node;
    std::string name;  // the node record's name field
    std::time_t at;
    std::uint64_t call;
  };
  Clock::time_point now() const;
  void login(const CallEvent& e);
  void logout(const CallEvent& e);
  // One reading of the user file for the logins waiting and `ends`: the
  // logins are booked, the ends stored, a user file that cannot be opened
  // reported once. A spaced reading sets when the next may come.
  void look_up(std::vector<WaitingEnd>& ends, bool spaced);
  // The spaced reading for the logins waiting and the ends due now, if any.
  void look_up_due();
  void book_logins(std::vector<WaitingLogin>& logins, const std::vector<std::optional<UserRecord>>& found);
  void store(std::vector<WaitingEnd>& ends, const std::optional<UserRecord>* found);
  void write_bulletin_when_due(bool last);
  // Takes the screen lock; at a stop only if it comes within 100 ms.
  bool lock(std::unique_lock<platform::ScreenLock>& hold);

  System& sys_;
  const CallBookTiming timing_;
  std::vector<WaitingEnd> waiting_;
  std::vector<WaitingLogin> logins_;
  // When the next reading of the user file for lookups may be made.
  Clock::time_point next_look_ = Clock::time_point::min();
  // Each node's call as this book's lookup at its beginning found it.
  struct Current {
    bool known = false;
    bool looking = false;  // its lookup waits in logins_
    std::string login_name;
    LoginSnapshot snapshot;
  };
  std::array<Current, kNodeSlots> current_{};
  // Counts each node's calls, so that an end found gone from the user file
  // empties the node's login data only while no later call began.
  std::uint64_t calls_[kNodeSlots] = {};
  bool bulletin_due_ = false;
  Clock::time_point last_bulletin_{};
};

// A call book on a thread of its own (64 KiB of stack), so that the scans
// never wait for the user file or the disk: take() only queues the events.
// Without a thread (it could not be started) the book works on the caller's.
class CallBookThread {
 public:
  CallBookThread(System& sys, CallBookTiming timing);
  ~CallBookThread();
  CallBookThread(const CallBookThread&) = delete;
  CallBookThread& operator=(const CallBookThread&) = delete;

  void start();
  // Queues a scan's events, in the order noticed (the vector is emptied).
  void take(std::vector<CallEvent>& events);
  // Queues a heard change of the user file.
  void user_file_changed();
  // Does what the book has waiting, then ends its thread.
  void finish();

 private:
  void run();

  CallBook book_;
  platform::Thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<CallEvent> queue_;  // under mu_
  bool done_ = false;             // under mu_
  bool threaded_ = false;
};

}  // namespace tarn
