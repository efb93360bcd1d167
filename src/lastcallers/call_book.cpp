#include "lastcallers/call_book.h"

#include <cassert>
#include <mutex>

#include "platform/thread.h"

#include "formats/last_caller.h"
#include "lastcallers/bulletin.h"
#include "lastcallers/last_callers.h"

namespace tarn {

CallBook::CallBook(System& sys, CallBookTiming timing) : sys_(sys), timing_(timing) {}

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
  // Within one batch a file that fails is waited for once: the following
  // lookups take the same failure at once.
  begin_file_round(sys_);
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
  end_file_round(sys_);
  events.clear();
  run_due();
}

void CallBook::login(const CallEvent& e) {
  std::string login_name;
  LoginSnapshot snap;
  const Lookup found = look_up_login(sys_, e.name, e.at, login_name, snap);
  ++calls_[e.node];
  Current& call = current_[static_cast<std::size_t>(e.node)];
  call = {true, login_name, snap};
  std::unique_lock<platform::ScreenLock> hold(sys_.screen_lock, std::defer_lock);
  if (!lock(hold)) return;
  sys_.nodes[static_cast<std::size_t>(e.node)].login_name = login_name;
  lastcallers_state(sys_).snapshots[static_cast<std::size_t>(e.node)] = snap;
  if (found == Lookup::NoUserFile) report_no_user_file(sys_);
}

void CallBook::logout(const CallEvent& e) {
  WaitingEnd end{e.node, {}, {}, e.speed, e.at, 0, Clock::now() + std::chrono::milliseconds(timing_.end_wait_ms)};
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
  const Clock::time_point now = Clock::now();
  for (WaitingEnd& w : waiting_) w.due = std::min(w.due, now);
}

CallBook::Clock::time_point CallBook::next_due() const {
  Clock::time_point next = Clock::time_point::max();
  for (const WaitingEnd& w : waiting_) next = std::min(next, w.due);
  if (bulletin_due_) next = std::min(next, last_bulletin_ + std::chrono::milliseconds(timing_.bulletin_spacing_ms));
  return next;
}

void CallBook::run_due() {
  assert(!sys_.screen_lock.held_by_me());
  const Clock::time_point now = Clock::now();
  std::vector<WaitingEnd> due;
  for (std::size_t i = 0; i < waiting_.size();) {
    if (waiting_[i].due <= now) {
      due.push_back(std::move(waiting_[i]));
      waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (!due.empty()) store(due);
  write_bulletin_when_due(false);
}

void CallBook::finish() {
  for (WaitingEnd& w : waiting_) w.due = Clock::time_point::min();
  run_due();
  write_bulletin_when_due(true);
}

void CallBook::store(std::vector<WaitingEnd>& ends) {
  begin_file_round(sys_);
  // The records of the ends found, in the order the ends were noticed.
  std::vector<unsigned char> recs;
  recs.reserve(ends.size() * kLastCallerRecordSize);
  bool no_user_file = false;
  std::vector<int> gone;  // nodes whose caller is no longer in the user file
  for (const WaitingEnd& w : ends) {
    unsigned char rec[kLastCallerRecordSize];
    switch (look_up_end(sys_, w.snapshot, w.speed, w.node, w.name, w.at, rec)) {
      case Lookup::Found: recs.insert(recs.end(), rec, rec + sizeof rec); break;
      case Lookup::NotFound:
        if (calls_[w.node] == w.call) {
          gone.push_back(w.node);
          current_[static_cast<std::size_t>(w.node)].login_name.clear();
        }
        break;
      case Lookup::NoUserFile: no_user_file = true; break;
    }
  }
  store_calls(sys_, recs.data(), recs.size() / kLastCallerRecordSize);
  end_file_round(sys_);
  bulletin_due_ = true;
  if (!no_user_file && gone.empty()) return;
  std::unique_lock<platform::ScreenLock> hold(sys_.screen_lock, std::defer_lock);
  if (!lock(hold)) return;
  if (no_user_file) report_no_user_file(sys_);
  for (int n : gone) forget_login(sys_, n);
}

void CallBook::write_bulletin_when_due(bool last) {
  if (!bulletin_due_ || sys_.config.lcb_entries == -1) {
    bulletin_due_ = false;
    return;
  }
  const Clock::time_point now = Clock::now();
  if (!last && now < last_bulletin_ + std::chrono::milliseconds(timing_.bulletin_spacing_ms)) return;
  bulletin_due_ = false;
  last_bulletin_ = now;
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
