// A lock one process holds for its whole life: an exclusive flock on a file.
// The end of the process, however it ends, gives it up; started programs do
// not inherit it. The holder's process ID is written into the file, so that
// a refused second process can name it.
#pragma once

#include <string>

namespace tarn::platform {

class InstanceLock {
 public:
  enum class Result { Taken, Held, Failed };

  InstanceLock() = default;
  ~InstanceLock() { release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Tries to take the lock on `path`, creating the file when missing and
  // never through a link. Held: another process has it, its ID in *holder
  // (0 when the file does not say). Failed: the file cannot be opened or
  // locked; errno says why.
  Result take(const std::string& path, long* holder);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tarn::platform
