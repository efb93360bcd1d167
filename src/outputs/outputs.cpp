/*
 * Keeps counters of console events and turns them, with the node rows, into the status and metrics
 * files. Other threads feed take(), which touches only what mu_ guards. The loop in run() copies
 * the node state under the screen lock, through snapshot() and metrics(), and writes the files
 * after that lock is released. The two locks are held one after the other, never nested, so a
 * caller of take() may itself hold the screen lock.
 */
#include "outputs/outputs.h"

#include <sys/resource.h>

#include <cassert>
#include <utility>

#include "formats/last_caller.h"
#include "platform/file.h"

namespace tarn {
namespace {

using Clock = std::chrono::steady_clock;

// Replaced through a fresh file beside it, so that a web server or the
// node exporter reads the old file or the new one, never a part.
bool replace(const std::string& path, const std::string& text) {
  return platform::replace_file(path, path + ".tmp", text, platform::Mode::Binary);
}

double cpu_seconds() {
  rusage ru{};
  if (::getrusage(RUSAGE_SELF, &ru) != 0) return 0;
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

}  // namespace

// The scan clock starts at construction, so until a first scan ends the reported scan age counts
// from here.
Outputs::Outputs(System& sys, std::function<std::string(int)> activity_text)
    : sys_(sys), cfg_(sys.config.named), activity_text_(std::move(activity_text)), last_scan_(Clock::now()) {}

bool Outputs::wanted() const {
  return !cfg_.status_json.empty() || !cfg_.status_html.empty() || !cfg_.metrics_file.empty();
}

void Outputs::take(const Event& e) {
  // A node number outside the slots is counted in slot 0. metrics() lists nodes from 1 up, so that
  // slot never reaches the metrics file.
  const std::size_t n = e.node > 0 && e.node < kNodeSlots ? static_cast<std::size_t>(e.node) : 0;
  {
    std::lock_guard<std::mutex> lk(mu_);
    switch (e.kind) {
      case EventKind::CallRecorded: ++calls_; break;
      case EventKind::MessageSent: ++sent_; break;
      case EventKind::MessageTaken: ++taken_; break;
      case EventKind::NodeRestarted: ++restarts_[n]; break;
      case EventKind::StartFailed: ++failed_starts_[n]; break;
      case EventKind::ScanDone:
        scanned_ = true;
        last_scan_ = Clock::now();
        break;
      default: return;
    }
  }
  // Notified after mu_ is released, so that the woken thread does not run straight into a held
  // lock.
  if (e.kind == EventKind::ScanDone) cv_.notify_one();
}

StatusSnapshot Outputs::snapshot() {
  assert(!sys_.screen_lock.held_by_me());
  StatusSnapshot s;
  std::lock_guard<platform::ScreenLock> hold(sys_.screen_lock);
  s.time = sys_.now();
  for (int n = 1; n <= watched_nodes(sys_.bbbs); ++n) {
    const NodeState& node = sys_.nodes[static_cast<std::size_t>(n)];
    StatusRow r;
    r.node = n;
    r.state = node.run_state;
    r.activity = node.activity;
    r.activity_text = activity_text_ ? activity_text_(node.activity) : std::string();
    r.speed = node.speed;
    r.speed_mark = node.speed_mark;
    r.name = node.user_name;
    r.nick = node.nick;
    // Since the first snapshot that showed this caller on the node: the
    // scans that bring a login wake the thread, so that is the login's
    // scan (for a caller on before the console started, its first).
    SeenCaller& seen = seen_[static_cast<std::size_t>(n)];
    // An idle node forgets its caller, so the same user's next login gets a new time. A different
    // name without an idle snapshot between also starts afresh.
    if (node.activity == 0) {
      seen = SeenCaller{};
    } else if (seen.since == 0 || seen.name != node.user_name) {
      seen.since = s.time;
      seen.name = node.user_name;
    }
    r.since = seen.since;
    s.rows.push_back(std::move(r));
  }
  return s;
}

MetricsSnapshot Outputs::metrics() {
  assert(!sys_.screen_lock.held_by_me());
  MetricsSnapshot m;
  {
    std::lock_guard<platform::ScreenLock> hold(sys_.screen_lock);
    for (int n = 1; n <= watched_nodes(sys_.bbbs); ++n) {
      const NodeState& node = sys_.nodes[static_cast<std::size_t>(n)];
      // The state's value plus one is the index: metrics_text reads slot 0 as down, 1 as not
      // running and 2 as running. A new state needs a change in both places.
      ++m.nodes_by_state[static_cast<std::size_t>(static_cast<int>(node.run_state) + 1)];
      if (node.activity != 0) ++m.callers;
      m.nodes.push_back(n);
    }
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    m.calls_recorded = calls_;
    m.messages_sent = sent_;
    m.messages_taken = taken_;
    m.restarts = restarts_;
    m.failed_starts = failed_starts_;
    m.scan_age_seconds = std::chrono::duration<double>(Clock::now() - last_scan_).count();
  }
  platform::File db;
  if (db.open(lc_path(sys_.config), platform::Access::Read, platform::Share::DenyNone, platform::Mode::Binary)) {
    const std::int64_t size = db.size();
    db.close();
    // Whole records only: a file of two and a half records counts as 2. When the file cannot be
    // opened the field keeps its initial value.
    if (size >= 0) m.calls_in_database = size / static_cast<std::int64_t>(kLastCallerRecordSize);
  }
  m.cpu_seconds = cpu_seconds();
  return m;
}

bool Outputs::write_status(const StatusSnapshot& s) {
  const bool names = cfg_.status_names == 1;
  const int scheme = sys_.config.color_scheme;
  bool ok = true;
  // Each replace stands before "&& ok", so it runs even when an earlier file failed; the other way
  // round, one bad path would stop the files after it.
  if (!cfg_.status_json.empty()) ok = replace(cfg_.status_json, status_json(s, names)) && ok;
  if (!cfg_.status_html.empty()) {
    ok = replace(cfg_.status_html, status_html(s, names, scheme)) && ok;
    ok = replace(html_rows_path(cfg_.status_html), status_html_rows(s, names, scheme)) && ok;
  }
  return ok;
}

bool Outputs::write_metrics(const MetricsSnapshot& m) {
  return cfg_.metrics_file.empty() || replace(cfg_.metrics_file, metrics_text(m));
}

void Outputs::run() {
  const bool status = !cfg_.status_json.empty() || !cfg_.status_html.empty();
  const bool metrics_on = !cfg_.metrics_file.empty();
  StatusSnapshot shown;
  bool written = false;
  Clock::time_point last_write{};
  Clock::time_point next_metrics = Clock::now();
  bool changed = status;  // at start, whatever the rows
  while (!sys_.stopping) {
    const Clock::time_point now = Clock::now();
    if (status) {
      bool scanned = false;
      {
        std::lock_guard<std::mutex> lk(mu_);
        // Reads and clears the flag in one step under mu_. A scan that ends after this sets it
        // again and gets a pass of its own.
        std::swap(scanned, scanned_);
      }
      if (scanned || !written) {
        // Only the rows are compared: the time alone is no change.
        StatusSnapshot s = snapshot();
        // The newest rows are kept even while the spacing holds the write back. With 1000 ms, a
        // write at 0 s and changes at 0.3 s and 0.6 s give one write at about 1 s, with the rows
        // of 0.6 s.
        if (!written || s.rows != shown.rows) {
          shown = std::move(s);
          changed = true;
        }
      }
      if (changed && (!written || now >= last_write + status_spacing)) {
        shown.time = sys_.now();
        write_status(shown);
        written = true;
        changed = false;
        last_write = Clock::now();
      }
    }
    if (metrics_on && now >= next_metrics) {
      write_metrics(metrics());
      // Counted from this pass, not from the time that was due, so a late pass is not followed by
      // a burst of writes.
      next_metrics = now + std::chrono::milliseconds(metrics_ms);
    }
    Clock::time_point wake = now + std::chrono::milliseconds(250);
    if (metrics_on) wake = std::min(wake, next_metrics);
    if (changed) wake = std::min(wake, last_write + status_spacing);
    std::unique_lock<std::mutex> lk(mu_);
    if (!scanned_ || changed) cv_.wait_until(lk, wake);
  }
}

}  // namespace tarn
