#include "platform/instance_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/thread.h"

namespace tarn::platform {

namespace {

constexpr const char* kPrefix = "tarn2:";
// Bytes of sun_path after the leading NUL of an abstract name.
constexpr std::size_t kNameRoom = sizeof(sockaddr_un{}.sun_path) - 1;

// The abstract address of `name`; its length in *len.
sockaddr_un address_of(const std::string& name, socklen_t* len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  addr.sun_path[0] = '\0';
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
}

// The process listening on `name`: 0 when nobody listens (yet) or the
// connection cannot be made at once.
long listener_of(const sockaddr_un& addr, socklen_t len) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 0;
  long pid = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred) pid = cred.pid;
  }
  ::close(fd);
  return pid;
}

}  // namespace

std::string instance_lock_name(std::string_view key) {
  std::string name = kPrefix;
  if (name.size() + key.size() <= kNameRoom) return name.append(key);
  // FNV-1a, 64 bits: a long path keeps a name of its own.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  name += '#';
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(h >> shift) & 0xF];
  return name;
}

InstanceLock::Result InstanceLock::take(std::string_view key, long* holder) {
  if (holder != nullptr) *holder = 0;
  release();
  socklen_t len = 0;
  const sockaddr_un addr = address_of(instance_lock_name(key), &len);
  // The holder binds and then listens; a connection between the two is
  // refused, and a holder that ends frees the name. Either is tried again
  // for a short while, so that the answer is a live holder or the lock.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Result::Failed;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
      if (::listen(fd, SOMAXCONN) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return Result::Failed;
      }
      fd_ = fd;
      return Result::Taken;
    }
    const int e = errno;
    ::close(fd);
    if (e != EADDRINUSE) {
      errno = e;
      return Result::Failed;
    }
    if (const long pid = listener_of(addr, len); pid > 0) {
      if (holder != nullptr) *holder = pid;
      return Result::Held;
    }
    sleep_ms(2);
  }
  // Bound but never listening: held all the same, by nobody we can name.
  errno = EADDRINUSE;
  return Result::Held;
}

void InstanceLock::release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tarn::platform
