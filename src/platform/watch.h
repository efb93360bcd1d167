// Changes heard from the kernel instead of polled: entries of directories
// created, written, removed or renamed (inotify), the end of a process (a
// process descriptor, pidfd), and a poke from another thread (an eventfd).
// Every descriptor is opened close-on-exec, so a started node inherits none.
// Directories are watched, not files, so a file replaced by a rename is
// still heard under its name.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tarn::platform {

// What one wait heard.
struct WatchEvents {
  struct FileChange {
    int watch;         // as watch_directory returned it
    std::string name;  // the entry's name within the directory
  };
  std::vector<FileChange> files;
  std::vector<int> ended;  // keys of watched processes that ended
  // Changes may have been missed: the kernel's queue overflowed, or a
  // watched directory was removed or moved (its watch is gone).
  bool missed = false;
  bool poked = false;
  bool empty() const { return files.empty() && ended.empty() && !missed && !poked; }
  void clear();
};

enum class ProcessWatch { Watching, Ended, Unsupported };

class ChangeWatch {
 public:
  ChangeWatch();
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Opens the change notification and the poke. `watch_limit` caps the
  // directories that may be watched (-1: only the kernel's limit; 0: none, as
  // on a system whose watch limit is used up). False, with the reason, when
  // the kernel offers no change notification.
  bool open(int watch_limit, std::string& why);
  bool is_open() const;
  void close();

  // Watches the entries of a directory; the watch number, or -1 with the
  // reason (the limit is reached, no such directory, a file system that does
  // not report changes is not told apart: the safety scan covers it).
  int watch_directory(const std::string& dir, std::string& why);

  // Watches process `pid` under `key` (a node number), replacing what was
  // watched under that key: Watching; Ended when no such process exists or
  // it has already ended; Unsupported when the kernel has no process
  // descriptors. The end is then heard once through wait().
  ProcessWatch watch_process(int key, long pid);
  void unwatch_process(int key);
  // The pid watched under `key`, 0 when none.
  long watched_pid(int key) const;

  // Waits up to timeout_ms (-1: without end) for changes and adds what it
  // heard to `out`; false when the time ran out with nothing heard. Without
  // `files` only ended processes and pokes end the wait: changes of files
  // stay queued for a later wait.
  bool wait(int timeout_ms, WatchEvents& out, bool files = true);

  // Ends the current or next wait, from any thread.
  void poke();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// For the tests: records laid out as the kernel's change notification hands
// them out (struct inotify_event, each followed by its name), taken by the
// next wait that reads the kernel's changes, before those, as if the kernel
// had queued them. A queue overflow, which no test can make the kernel
// report at will, is fed this way. Any thread.
void feed_change_records(const std::string& records);

// True when this kernel gives process descriptors (pidfd_open).
bool process_descriptors_supported();

}  // namespace tarn::platform
