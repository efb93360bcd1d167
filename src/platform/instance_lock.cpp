#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "platform/format.h"
#include "platform/path.h"
#include "platform/thread.h"

namespace tarn::platform {

namespace {

// A description is two numbers and a line end; more than this is none.
constexpr std::size_t kDescriptionRoom = 64;

// A refused start waits this long for the holder to have written its
// description (it writes right after it took the lock).
constexpr auto kHolderWait = std::chrono::seconds(1);

// A decimal number as a holder writes it: digits, no sign, no leading 0.
bool read_number(std::string_view& s, std::uint64_t& out) {
  const char* end = s.data() + s.size();
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  if (s[0] == '0' && s.size() > 1 && s[1] >= '0' && s[1] <= '9') return false;
  const auto [p, ec] = std::from_chars(s.data(), end, out);
  if (ec != std::errc()) return false;
  s.remove_prefix(static_cast<std::size_t>(p - s.data()));
  return true;
}

// The whole-file write lock, without waiting: true when taken.
bool try_write_lock(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  fl.l_pid = 0;  // OFD locks want 0 here
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The live holder the file names, 0 when it names none (yet).
long live_holder(int fd) {
  char buf[kDescriptionRoom];
  ssize_t got;
  while ((got = ::pread(fd, buf, sizeof buf, 0)) < 0 && errno == EINTR) {
  }
  LockHolder h;
  if (got <= 0 || !parse_lock_holder(std::string_view(buf, static_cast<std::size_t>(got)), h)) return 0;
  return process_start_time(h.pid) == h.start ? h.pid : 0;
}

std::string mode_text(mode_t mode) {
  return format("%04o", static_cast<unsigned>(mode & 07777));
}

}  // namespace

std::string lock_holder_text(const LockHolder& h) {
  return std::to_string(h.pid) + " " + std::to_string(h.start) + "\n";
}

bool parse_lock_holder(std::string_view bytes, LockHolder& out) {
  std::uint64_t pid = 0;
  std::uint64_t start = 0;
  if (!read_number(bytes, pid) || bytes.empty() || bytes[0] != ' ') return false;
  bytes.remove_prefix(1);
  if (!read_number(bytes, start) || bytes != "\n") return false;
  if (pid < 1 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  out.pid = static_cast<long>(pid);
  out.start = start;
  return true;
}

std::uint64_t process_start_time(long pid) {
  if (pid <= 0) return 0;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t got;
  while ((got = ::read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (got <= 0) return 0;
  return stat_start_time(std::string_view(buf, static_cast<std::size_t>(got)));
}

std::uint64_t stat_start_time(std::string_view s) {
  // The name in parentheses may hold blanks and parentheses of its own: the
  // fields start after the last ')'. The start time is the 20th after it.
  const std::size_t close = s.rfind(')');
  if (close == std::string_view::npos) return 0;
  s.remove_prefix(close + 1);
  for (int field = 3; field <= 22; ++field) {
    if (s.empty() || s[0] != ' ') return 0;
    s.remove_prefix(1);
    if (field == 22) break;
    const std::size_t blank = s.find(' ');
    if (blank == std::string_view::npos) return 0;
    s.remove_prefix(blank);
  }
  std::uint64_t start = 0;
  return read_number(s, start) ? start : 0;
}

InstanceLock::Result InstanceLock::take(const std::string& path, long* holder, std::string* why) {
  if (holder != nullptr) *holder = 0;
  std::string ignored;
  std::string& reason = why != nullptr ? *why : ignored;
  reason.clear();
  release();
  const std::string dir = directory_of(path);
  struct stat ds;
  if (::stat(dir.empty() ? "." : dir.c_str(), &ds) != 0) {
    reason = std::strerror(errno);
    return Result::Failed;
  }
  // Shared by the directory's group where that group may write the BBS.
  const bool group = (ds.st_mode & S_IWGRP) != 0;
  const mode_t wanted = group ? 0660 : 0600;
  const uid_t me = ::geteuid();

  int fd = -1;
  bool created = false;
  for (int attempt = 0; fd < 0; ++attempt) {
    struct stat ls;
    if (::lstat(path.c_str(), &ls) == 0) {
      // Nothing but a plain file is opened: no link followed, no device or
      // FIFO opened (an open of either can act or wait).
      if (S_ISLNK(ls.st_mode)) {
        reason = "it is a symbolic link";
        return Result::Failed;
      }
      if (!S_ISREG(ls.st_mode)) {
        reason = "it is not a regular file";
        return Result::Failed;
      }
      fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd < 0 && errno == ENOENT && attempt < 10) continue;  // removed meanwhile
    } else if (errno == ENOENT) {
      // No O_TRUNC and no mode from the umask: the mode is set once the file
      // is ours, before any other user could open it.
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
      if (fd < 0 && errno == EEXIST && attempt < 10) continue;  // made meanwhile by another start
      created = fd >= 0;
    }
    if (fd < 0) {
      reason = std::strerror(errno);
      return Result::Failed;
    }
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "it is not a regular file";
    ::close(fd);
    return Result::Failed;
  }
  if (created) {
    // Root's console leaves a file the BBS's own user can lock later.
    if (me == 0 && ::fchown(fd, ds.st_uid, group ? ds.st_gid : static_cast<gid_t>(-1)) == 0) st.st_uid = ds.st_uid;
    if (group && me != 0) (void)::fchown(fd, static_cast<uid_t>(-1), ds.st_gid);
    (void)::fchmod(fd, wanted);
    st.st_mode = (st.st_mode & ~07777) | wanted;
  } else {
    if (st.st_uid != me && st.st_uid != ds.st_uid) {
      reason = "it belongs to user " + std::to_string(st.st_uid) + ", neither the directory's owner nor this user";
      ::close(fd);
      return Result::Failed;
    }
    if (st.st_nlink != 1) {
      reason = "it has " + std::to_string(st.st_nlink) + " names (hard links)";
      ::close(fd);
      return Result::Failed;
    }
    if ((st.st_mode & 07777 & ~wanted) != 0 && ::fchmod(fd, wanted) != 0 && (st.st_mode & 0007) != 0) {
      // Anyone who can read it could hold a read lock that keeps us out.
      reason = "it is open to other users (mode " + mode_text(st.st_mode) + "; " + mode_text(wanted) + " is wanted)";
      ::close(fd);
      return Result::Failed;
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + kHolderWait;
  for (;;) {
    if (try_write_lock(fd)) break;
    if (errno != EAGAIN && errno != EACCES) {
      reason = std::strerror(errno);
      ::close(fd);
      return Result::Failed;
    }
    // Held: by the process the file names, once it has written itself in;
    // a holder that ends meanwhile frees the lock for the next try.
    const long pid = live_holder(fd);
    if (pid > 0 || std::chrono::steady_clock::now() >= deadline) {
      if (holder != nullptr) *holder = pid;
      ::close(fd);
      return Result::Held;
    }
    sleep_ms(2);
  }
  const std::string text = lock_holder_text({static_cast<long>(::getpid()), process_start_time(::getpid())});
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    reason = std::string("its holder cannot be written in (") + std::strerror(errno) + ")";
    ::close(fd);
    return Result::Failed;
  }
  fd_ = fd;
  return Result::Taken;
}

void InstanceLock::release() {
  if (fd_ < 0) return;
  // Emptied while still held, so no later reader finds this description.
  (void)::ftruncate(fd_, 0);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tarn::platform
