// A file's bytes looked through in place, mapped read-only, without the copy
// a read makes: a large file is then scanned at the speed of memory. Another
// process may cut the file short while it is mapped; touching a page that
// was cut off raises SIGBUS, which here only ends the look (it reports a
// failure, and the caller reads the file instead), never the process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tarn::platform {

// What a look returns: a result of its own (0 or more), or kLookFailed.
constexpr std::int64_t kLookFailed = -1;

// Looks through bytes[0, length). A fault on a cut-off page jumps out of it
// at any touch of `bytes`, so it must keep nothing alive that needs
// cleaning up (no object with a destructor, no lock, no allocation) while it
// touches them; what it finds it copies to `context`.
using LookFn = std::int64_t (*)(const unsigned char* bytes, std::size_t length, void* context);

// A file's mapping kept from one look to the next while the file stays the
// same (device and inode) and is no longer than the mapping: its pages then
// stay in this process's page tables, and a look costs only the reading of
// memory, not the mapping and the page faults of a fresh one. A mapping
// sees what other processes write into the file at once; the bytes past
// the length asked for are never touched, so a file cut short since the
// mapping was made costs nothing unless it is cut during the look (which
// then fails). Any thread may look; looks take turns.
class KeptMapping {
 public:
  KeptMapping() = default;
  KeptMapping(const KeptMapping&) = delete;
  KeptMapping& operator=(const KeptMapping&) = delete;
  ~KeptMapping();

  // Runs `look` over the first `length` bytes of the open file `fd` and
  // returns what it returns: through the kept mapping when it is of the same
  // file and long enough, else through a fresh one that is kept in its
  // place. kLookFailed when the file cannot be mapped or the look touched a
  // page that was cut off meanwhile; the mapping is then dropped.
  std::int64_t look(int fd, std::size_t length, LookFn look, void* context);

  // Lets the mapping go unless the file now at `path` is the one mapped: a
  // file renamed over or removed keeps no space pinned by this process.
  void drop_unless_at(const char* path);

 private:
  void unmap();  // mu_ held
  std::mutex mu_;
  void* map_ = nullptr;  // under mu_, as are the rest
  std::size_t mapped_ = 0;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Ends the calling thread's look by the jump when a look is running on it
// (a SIGBUS handler calls this first); returns otherwise. Async-signal-safe.
void end_look_on_fault();

}  // namespace tarn::platform
