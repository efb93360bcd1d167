#include "platform/watch.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/signals.h"

namespace tarn::platform {

namespace {

// What a watched directory reports: every way an entry can appear, change or
// go, and the directory itself going. Not the closing of a file opened for
// writing: a reader that opens read-write and writes nothing (a take from an
// empty message file) would hear itself for ever.
constexpr std::uint32_t kDirectoryMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM |
                                         IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                         IN_EXCL_UNLINK;

// Room for many events at once; inotify hands out whole events only.
constexpr std::size_t kEventBuffer = 16 * 1024;

// The poke's key in the set of process descriptors (theirs are node numbers).
constexpr std::uint64_t kPokeKey = ~std::uint64_t{0};

int pidfd_open(long pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// True when a descriptor is readable now (a pidfd: its process has ended).
bool readable_now(int fd) {
  struct pollfd p {fd, POLLIN, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, 0);
    if (rc >= 0) return rc == 1;
    if (errno != EINTR) return false;
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What the tests fed in, taken by the next read of the kernel's changes.
std::mutex g_fed_mu;
std::string g_fed;

std::string take_fed() {
  std::lock_guard<std::mutex> hold(g_fed_mu);
  std::string fed;
  fed.swap(g_fed);
  return fed;
}

// Adds what `size` bytes of change records say to `out`: whole records
// only.
void parse_records(const char* bytes, std::size_t size, WatchEvents& out) {
  std::size_t at = 0;
  while (at + sizeof(struct inotify_event) <= size) {
    struct inotify_event ev;
    std::memcpy(&ev, bytes + at, sizeof ev);
    if (ev.len > size - at - sizeof ev) return;
    const char* name = bytes + at + sizeof ev;
    if ((ev.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) out.missed = true;
    if (ev.len > 0) out.files.push_back({ev.wd, std::string(name, ::strnlen(name, ev.len))});
    at += sizeof ev + ev.len;
  }
}

}  // namespace

void WatchEvents::clear() {
  files.clear();
  ended.clear();
  missed = false;
  poked = false;
}

struct ChangeWatch::Impl {
  struct Process {
    long pid = 0;
    int fd = -1;         // open while the process is watched and has not ended
    bool ended = false;  // its end was seen (and reported once)
  };
  int inotify = -1;
  int poke = -1;
  // The process descriptors and the poke, in one set: a wait asks the
  // kernel about two descriptors, however many nodes are watched.
  int ready_set = -1;
  int limit = -1;
  int directories = 0;
  std::vector<Process> processes;
  std::vector<char> buffer = std::vector<char>(kEventBuffer);

  bool add_to_set(int fd, std::uint64_t key) {
    struct epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.u64 = key;
    return ::epoll_ctl(ready_set, EPOLL_CTL_ADD, fd, &ev) == 0;
  }

  Process& slot(int key) {
    if (static_cast<std::size_t>(key) >= processes.size()) processes.resize(static_cast<std::size_t>(key) + 1);
    return processes[static_cast<std::size_t>(key)];
  }

  void read_inotify(WatchEvents& out) {
    const std::string fed = take_fed();
    parse_records(fed.data(), fed.size(), out);
    for (;;) {
      const ssize_t got = ::read(inotify, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      parse_records(buffer.data(), static_cast<std::size_t>(got), out);
    }
  }

  void drain_poke() {
    std::uint64_t count;
    while (::read(poke, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
};

ChangeWatch::ChangeWatch() : impl_(std::make_unique<Impl>()) {}

ChangeWatch::~ChangeWatch() { close(); }

bool ChangeWatch::open(int watch_limit, std::string& why) {
  close();
  impl_->limit = watch_limit;
  impl_->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl_->inotify < 0) {
    why = std::string("no change notification: ") + std::strerror(errno);
    return false;
  }
  impl_->poke = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->poke < 0) {
    why = std::string("no event descriptor: ") + std::strerror(errno);
    close();
    return false;
  }
  impl_->ready_set = ::epoll_create1(EPOLL_CLOEXEC);
  if (impl_->ready_set < 0 || !impl_->add_to_set(impl_->poke, kPokeKey)) {
    why = std::string("no descriptor set: ") + std::strerror(errno);
    close();
    return false;
  }
  return true;
}

bool ChangeWatch::is_open() const { return impl_->inotify >= 0; }

void ChangeWatch::close() {
  close_fd(impl_->inotify);
  close_fd(impl_->poke);
  close_fd(impl_->ready_set);
  for (Impl::Process& p : impl_->processes) close_fd(p.fd);
  impl_->processes.clear();
  impl_->directories = 0;
}

int ChangeWatch::watch_directory(const std::string& dir, std::string& why) {
  if (!is_open()) {
    why = "change notification not open";
    return -1;
  }
  if (impl_->limit >= 0 && impl_->directories >= impl_->limit) {
    why = "watch limit of " + std::to_string(impl_->limit) + " reached";
    return -1;
  }
  const int wd = ::inotify_add_watch(impl_->inotify, dir.empty() ? "." : dir.c_str(), kDirectoryMask);
  if (wd < 0) {
    why = (errno == ENOSPC ? std::string("watch limit reached") : std::string(std::strerror(errno))) + " for " +
          (dir.empty() ? std::string(".") : dir);
    return -1;
  }
  ++impl_->directories;
  return wd;
}

ProcessWatch ChangeWatch::watch_process(int key, long pid) {
  Impl::Process& p = impl_->slot(key);
  if (p.pid == pid && (p.fd >= 0 || p.ended)) return p.ended ? ProcessWatch::Ended : ProcessWatch::Watching;
  close_fd(p.fd);
  p.pid = pid;
  p.ended = false;
  // No process has an ID of 0, below it, or beyond what a pid_t holds.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
    p.ended = true;
    return ProcessWatch::Ended;
  }
  p.fd = pidfd_open(pid);
  if (p.fd < 0) {
    if (errno == ESRCH || errno == EINVAL) {
      p.ended = true;
      return ProcessWatch::Ended;
    }
    p.pid = 0;
    return ProcessWatch::Unsupported;
  }
  // A process that has ended but was not reaped yet is readable at once.
  if (readable_now(p.fd)) {
    close_fd(p.fd);
    p.ended = true;
    return ProcessWatch::Ended;
  }
  // Closing the descriptor takes it out of the set again.
  if (!impl_->add_to_set(p.fd, static_cast<std::uint64_t>(key))) {
    close_fd(p.fd);
    p.pid = 0;
    return ProcessWatch::Unsupported;
  }
  return ProcessWatch::Watching;
}

void ChangeWatch::unwatch_process(int key) {
  if (static_cast<std::size_t>(key) >= impl_->processes.size()) return;
  Impl::Process& p = impl_->processes[static_cast<std::size_t>(key)];
  close_fd(p.fd);
  p = Impl::Process{};
}

long ChangeWatch::watched_pid(int key) const {
  if (static_cast<std::size_t>(key) >= impl_->processes.size()) return 0;
  return impl_->processes[static_cast<std::size_t>(key)].pid;
}

bool ChangeWatch::wait(int timeout_ms, WatchEvents& out, bool files) {
  if (!is_open()) return false;
  Impl& m = *impl_;
  // A negative descriptor is left out of the poll.
  struct pollfd polled[2] = {{m.ready_set, POLLIN, 0}, {files ? m.inotify : -1, POLLIN, 0}};
  if (poll_until(polled, 2, timeout_ms) <= 0) return false;
  if (polled[1].revents != 0) m.read_inotify(out);
  if (polled[0].revents != 0) {
    struct epoll_event ready[64];
    const int count = ::epoll_wait(m.ready_set, ready, 64, 0);
    for (int i = 0; i < count; ++i) {
      if (ready[i].data.u64 == kPokeKey) {
        m.drain_poke();
        out.poked = true;
        continue;
      }
      const int key = static_cast<int>(ready[i].data.u64);
      Impl::Process& p = m.slot(key);
      if (p.fd < 0) continue;
      close_fd(p.fd);
      p.ended = true;
      out.ended.push_back(key);
    }
  }
  return true;
}

void ChangeWatch::poke() {
  const int fd = impl_->poke;
  if (fd < 0) return;
  const std::uint64_t one = 1;
  ssize_t r = ::write(fd, &one, sizeof one);
  (void)r;
}

void feed_change_records(const std::string& records) {
  std::lock_guard<std::mutex> hold(g_fed_mu);
  g_fed += records;
}

bool process_descriptors_supported() {
  const int fd = pidfd_open(static_cast<long>(::getpid()));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace tarn::platform
