// A lock one process holds for its whole life: an open-file-description
// write lock (fcntl F_OFD_SETLK) on a file of its own. The lock belongs to
// the file itself, so it holds whatever path, link, bind mount or namespace
// the file is reached through, and two different files at one path (two
// chroots, two containers) are two locks. Only who may open the file for
// writing can take it, and the file is kept readable by nobody else, so no
// one else can even take a read lock that would block it. The end of the
// process (however it ends) gives the lock up, and started programs do not
// inherit it (the file is opened close-on-exec). OFD locks name no holder,
// so the holder writes its process ID and start time into the file, and
// nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::platform {

// Who holds the lock, as the lock file describes it.
struct LockHolder {
  long pid = 0;
  // The process's start, in clock ticks after boot (field 22 of
  // /proc/PID/stat): a process ID used again by a later process does not
  // pass for the holder.
  std::uint64_t start = 0;
  bool operator==(const LockHolder&) const = default;
};

// The file's contents for `h`: "PID START\n".
std::string lock_holder_text(const LockHolder& h);
// Reads such contents; false when the bytes are no holder's description
// (empty, not two decimal numbers without leading zeros and a line end, a
// process ID below 1).
bool parse_lock_holder(std::string_view bytes, LockHolder& out);
// The start of process `pid` as /proc says it; 0 when it is not known (no
// such process, or one of another PID namespace).
std::uint64_t process_start_time(long pid);
// The start time in the text of a /proc/PID/stat file; 0 when the text has
// none.
std::uint64_t stat_start_time(std::string_view stat);

class InstanceLock {
 public:
  enum class Result { Taken, Held, Failed };

  InstanceLock() = default;
  ~InstanceLock() { release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock on the file at `path`, creating it when it is missing:
  // mode 0600, or 0660 and the directory's group when the directory is
  // writable by its group; made by root, it belongs to the directory's
  // owner. Held: another process has it, its ID in *holder (0 when no live
  // process of this PID namespace matches what the file says). Failed: the
  // file cannot be used, *why says why (a link or no regular file at the
  // name, an owner who is neither the directory's owner nor this process's
  // user, a file open to other users, or the error of the open).
  Result take(const std::string& path, long* holder, std::string* why);
  // Empties the file (the description goes with the holder) and lets go.
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tarn::platform
