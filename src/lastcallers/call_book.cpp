#include "lastcallers/call_book.h"

#include <cassert>
#include <mutex>

#include "platform/thread.h"
#include "platform/time.h"

#include "formats/last_caller.h"
#include "lastcallers/bulletin.h"
#include "lastcallers/last_callers.h"

namespace tarn {

CallBook::CallBook(System& sys, CallBookTiming timing) : sys_(sys), timing_(std::move(timing)) {}

CallBook::Clock::time_point CallBook::now() const { return timing_.clock ? timing_.clock() : Clock::now(); }

bool CallBook::lock(std::unique_lock<platform::ScreenLock>& hold) {
  if (!sys_.stopping) {
    hold.lock();
    return true;
  }
  // An exit may keep the lock while it waits for this thread: then the
  // node table and the console are left as they are (the database has
  // every call).
  return platform::try_lock_waiting(hold, 10);
}

void CallBook::take(std::vector<CallEvent>& events) {
  assert(!sys_.screen_lock.held_by_me());
  for (const CallEvent& e : events) {
    if (e.kind == CallEvent::Kind::UserFileChanged) {
      user_file_changed();
      continue;
    }
    if (e.node < 1 || e.node > kMaxNodes) continue;
    if (e.kind == CallEvent::Kind::Login) {
      login(e);
    } else {
      logout(e);
    }
  }
  events.clear();
  run_due();
}

void CallBook::login(const CallEvent& e) {
  ++calls_[e.node];
  current_[static_cast<std::size_t>(e.node)] = {false, true, {}, {}};
  logins_.push_back({e.node, e.name, e.at, calls_[e.node]});
}

void CallBook::logout(const CallEvent& e) {
  // A call that ends before its beginning was looked up: the lookup is
  // made now, before the BBS writes what the call did.
  if (current_[static_cast<std::size_t>(e.node)].looking) {
    std::vector<WaitingEnd> none;
    look_up(none, false);
  }
  WaitingEnd end{e.node, {}, {}, e.speed, e.at, 0, now() + std::chrono::milliseconds(timing_.end_wait_ms)};
  const Current& call = current_[static_cast<std::size_t>(e.node)];
  if (call.known) {
    end.name = call.login_name;
    end.snapshot = call.snapshot;
  } else {
    // A call this book did not see begin: the node table has its login.
    std::unique_lock<platform::ScreenLock> hold(sys_.screen_lock, std::defer_lock);
    if (!lock(hold)) return;
    end.name = sys_.nodes[static_cast<std::size_t>(e.node)].login_name;
    end.snapshot = lastcallers_state(sys_).snapshots[static_cast<std::size_t>(e.node)];
  }
  end.call = calls_[e.node];
  // A caller the login lookup did not find leaves no record; the bulletin
  // is rewritten all the same.
  if (end.name.empty()) {
    bulletin_due_ = true;
    return;
  }
  waiting_.push_back(std::move(end));
}

void CallBook::user_file_changed() {
  const Clock::time_point t = now();
  for (WaitingEnd& w : waiting_) w.due = std::min(w.due, t);
}

CallBook::Clock::time_point CallBook::next_due() const {
  Clock::time_point next = Clock::time_point::max();
  for (const WaitingEnd& w : waiting_) next = std::min(next, w.due);
  if (!logins_.empty()) next = Clock::time_point::min();
  // A lookup waits for the reading's spacing.
  if (next != Clock::time_point::max()) next = std::max(next, next_look_);
  if (bulletin_due_) next = std::min(next, last_bulletin_ + std::chrono::milliseconds(timing_.bulletin_spacing_ms));
  return next;
}

void CallBook::run_due() {
  assert(!sys_.screen_lock.held_by_me());
  if (now() >= next_look_) look_up_due();
  write_bulletin_when_due(false);
}

void CallBook::look_up_due() {
  const Clock::time_point t = now();
  std::vector<WaitingEnd> due;
  for (std::size_t i = 0; i < waiting_.size();) {
    if (waiting_[i].due <= t) {
      due.push_back(std::move(waiting_[i]));
      waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (!due.empty() || !logins_.empty()) look_up(due, true);
}

void CallBook::finish() {
  for (WaitingEnd& w : waiting_) w.due = Clock::time_point::min();
  next_look_ = Clock::time_point::min();
  run_due();
  write_bulletin_when_due(true);
}

void CallBook::look_up(std::vector<WaitingEnd>& ends, bool spaced) {
  std::vector<WaitingLogin> logins;
  logins.swap(logins_);
  std::vector<std::string> names;
  names.reserve(logins.size() + ends.size());
  for (const WaitingLogin& l : logins) names.push_back(l.name);
  for (const WaitingEnd& w : ends) names.push_back(w.name);
  // Within one reading a file that fails is waited for once.
  begin_file_round(sys_);
  const std::chrono::nanoseconds before = platform::thread_cpu_time();
  std::vector<std::optional<UserRecord>> found;
  const bool opened = find_callers(sys_, names, found);
  const std::chrono::nanoseconds took = platform::thread_cpu_time() - before;
  const auto spacing = std::min<std::chrono::nanoseconds>(took * timing_.lookup_spacing_factor,
                                                          std::chrono::milliseconds(timing_.max_lookup_spacing_ms));
  // A reading made out of turn (for a call that ended before its login
  // was looked up) leaves the spaced ones where they are, so that however
  // many come, the ends due wait no longer than the spacing.
  if (spaced) next_look_ = now() + spacing;
  book_logins(logins, found);
  if (opened && !ends.empty()) store(ends, found.data() + logins.size());
  // An end not looked up leaves no record; the bulletin is rewritten all
  // the same.
  if (!ends.empty()) bulletin_due_ = true;
  end_file_round(sys_);
  if (!opened) {
    std::unique_lock<platform::ScreenLock> hold(sys_.screen_lock, std::defer_lock);
    if (lock(hold)) report_no_user_file(sys_);
  }
}

void CallBook::book_logins(std::vector<WaitingLogin>& logins, const std::vector<std::optional<UserRecord>>& found) {
  if (logins.empty()) return;
  struct Booked {
    int node;
    std::string login_name;
    LoginSnapshot snapshot;
  };
  std::vector<Booked> booked;
  for (std::size_t i = 0; i < logins.size(); ++i) {
    const WaitingLogin& l = logins[i];
    // A later call began on the node meanwhile: this one is over.
    if (calls_[l.node] != l.call) continue;
    Booked b{l.node, {}, {}};
    if (found[i]) login_snapshot_of(*found[i], l.at, b.login_name, b.snapshot);
    current_[static_cast<std::size_t>(l.node)] = {true, false, b.login_name, b.snapshot};
    booked.push_back(std::move(b));
  }
  std::unique_lock<platform::ScreenLock> hold(sys_.screen_lock, std::defer_lock);
  if (!lock(hold)) return;
  for (Booked& b : booked) {
    sys_.nodes[static_cast<std::size_t>(b.node)].login_name = b.login_name;
    lastcallers_state(sys_).snapshots[static_cast<std::size_t>(b.node)] = b.snapshot;
  }
}

void CallBook::store(std::vector<WaitingEnd>& ends, const std::optional<UserRecord>* found) {
  // The records of the ends found, in the order the ends were noticed.
  std::vector<unsigned char> recs;
  recs.reserve(ends.size() * kLastCallerRecordSize);
  std::vector<int> gone;  // nodes whose caller is no longer in the user file
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const WaitingEnd& w = ends[i];
    if (found[i]) {
      unsigned char rec[kLastCallerRecordSize];
      end_record_of(w.snapshot, *found[i], w.speed, w.node, w.name, w.at, rec);
      recs.insert(recs.end(), rec, rec + sizeof rec);
    } else if (calls_[w.node] == w.call) {
      gone.push_back(w.node);
      current_[static_cast<std::size_t>(w.node)].login_name.clear();
    }
  }
  store_calls(sys_, recs.data(), recs.size() / kLastCallerRecordSize);
  if (gone.empty()) return;
  std::unique_lock<platform::ScreenLock> hold(sys_.screen_lock, std::defer_lock);
  if (!lock(hold)) return;
  for (int n : gone) forget_login(sys_, n);
}

void CallBook::write_bulletin_when_due(bool last) {
  if (!bulletin_due_ || sys_.config.lcb_entries == -1) {
    bulletin_due_ = false;
    return;
  }
  const Clock::time_point t = now();
  if (!last && t < last_bulletin_ + std::chrono::milliseconds(timing_.bulletin_spacing_ms)) return;
  bulletin_due_ = false;
  last_bulletin_ = t;
  write_lc_bulletin(sys_);
}

CallBookThread::CallBookThread(System& sys, CallBookTiming timing) : book_(sys, timing) {}

CallBookThread::~CallBookThread() { finish(); }

void CallBookThread::start() { threaded_ = thread_.start(65536, [this] { run(); }); }

void CallBookThread::take(std::vector<CallEvent>& events) {
  if (events.empty()) return;
  if (!threaded_) {
    book_.take(events);
    return;
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    queue_.insert(queue_.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
  }
  events.clear();
  cv_.notify_one();
}

void CallBookThread::user_file_changed() {
  std::vector<CallEvent> heard{{CallEvent::Kind::UserFileChanged, 0, {}, 0, 0}};
  take(heard);
}

void CallBookThread::finish() {
  if (!threaded_) {
    book_.finish();
    return;
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    done_ = true;
  }
  cv_.notify_one();
  thread_.join();
  threaded_ = false;
}

void CallBookThread::run() {
  std::vector<CallEvent> batch;
  for (;;) {
    bool done = false;
    {
      std::unique_lock<std::mutex> lk(mu_);
      const auto ready = [this] { return !queue_.empty() || done_; };
      const CallBook::Clock::time_point due = book_.next_due();
      if (due == CallBook::Clock::time_point::max()) {
        cv_.wait(lk, ready);
      } else {
        cv_.wait_until(lk, due, ready);
      }
      batch.swap(queue_);
      done = done_;
    }
    if (!batch.empty()) {
      book_.take(batch);
    } else {
      book_.run_due();
    }
    if (done) {
      book_.finish();
      return;
    }
  }
}

}  // namespace tarn
