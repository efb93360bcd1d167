#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/thread.h"

namespace tarn::platform {

namespace {

long read_holder(int fd) {
  char text[24] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  return std::strtol(text, nullptr, 10);
}

}  // namespace

InstanceLock::Result InstanceLock::take(const std::string& path, long* holder) {
  if (holder != nullptr) *holder = 0;
  release();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Result::Failed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    Result r = Result::Failed;
    if (e == EWOULDBLOCK) {
      r = Result::Held;
      // The holder writes its ID right after taking the lock.
      long pid = 0;
      for (int i = 0; i < 20 && (pid = read_holder(fd)) <= 0; ++i) sleep_ms(10);
      if (holder != nullptr) *holder = pid > 0 ? pid : 0;
    }
    ::close(fd);
    errno = e;
    return r;
  }
  const std::string text = std::to_string(static_cast<long>(::getpid())) + "\n";
  // Should this fail, the lock holds all the same; only a refused process
  // cannot name us.
  const bool named = ::ftruncate(fd, 0) == 0 &&
                     ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  (void)named;
  fd_ = fd;
  return Result::Taken;
}

void InstanceLock::release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tarn::platform
