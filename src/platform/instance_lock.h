// A lock one process holds for its whole life: a listening socket bound to a
// name in the abstract socket namespace. Nothing is written into any
// directory, a file cannot stand in for it, the end of the process (however
// it ends) gives it up, and started programs do not inherit it. A refused
// process connects to the socket and learns the holder's process ID from
// the connection, so it names the process that really holds the lock.
#pragma once

#include <string>
#include <string_view>

namespace tarn::platform {

// The socket name for a key (without the leading NUL of the abstract
// namespace): "tarn2:" and the key, or "tarn2:#" and a hash of the key in
// hex when the key would not fit.
std::string instance_lock_name(std::string_view key);

class InstanceLock {
 public:
  enum class Result { Taken, Held, Failed };

  InstanceLock() = default;
  ~InstanceLock() { release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Tries to take the lock named by `key` (any bytes). Held: another process
  // has it, its ID in *holder (0 when it could not be learnt). Failed: no
  // socket could be made or bound; errno says why.
  Result take(std::string_view key, long* holder);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tarn::platform
