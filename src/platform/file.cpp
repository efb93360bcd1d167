#include "platform/file.h"

#include "platform/format.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>


namespace tarn::platform {

namespace {

// Writes all n bytes, going on after partial writes and interrupted calls.
bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

ChangeHook g_change_hook;

// Runs the hook before a change; false (errno set) when it makes the change
// fail.
bool before_change(Change kind, const std::string& path, const std::string& to = std::string()) {
  if (!g_change_hook) return true;
  const int err = g_change_hook(kind, path, to);
  if (err == 0) return true;
  errno = err;
  return false;
}

// Forces the entries of the directory holding `path` to the disk (a rename
// in it is then lasting).
bool sync_directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  if (!before_change(Change::Sync, dir)) return false;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

ssize_t read_some(int fd, void* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

}  // namespace

File::~File() { close(); }

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this == &other) return *this;
  close();
  fd_ = other.fd_;
  mode_ = other.mode_;
  link_refused_ = other.link_refused_;
  path_ = std::move(other.path_);
  buf_ = std::move(other.buf_);
  buf_pos_ = other.buf_pos_;
  buf_len_ = other.buf_len_;
  other.fd_ = -1;
  other.buf_pos_ = other.buf_len_ = 0;
  return *this;
}

bool File::open(const std::string& path, Access access, Share share, Mode mode) {
  close();
  link_refused_ = false;
  // Never blocking in the open itself (a FIFO at the name would wait for a
  // writer for ever) and never taking a terminal as the controlling one.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  bool writes = true;
  switch (access) {
    case Access::Read:
      flags |= O_RDONLY;
      writes = false;
      break;
    case Access::Write:
      // No O_TRUNC here: the file is emptied only once the lock is ours.
      flags |= O_WRONLY | O_CREAT | O_NOFOLLOW;
      break;
    case Access::WriteNew:
      // Whatever is there (a link included) goes; the new file is created by
      // this open, so nothing is ever written through a link.
      if (struct stat st; ::lstat(path.c_str(), &st) == 0 &&
                          (!before_change(Change::Remove, path) || ::unlink(path.c_str()) != 0)) {
        return false;
      }
      flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case Access::Append:
      flags |= O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW;
      break;
    case Access::ReadWrite:
      flags |= O_RDWR | O_NOFOLLOW;
      break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    link_refused_ = errno == ELOOP && (flags & O_NOFOLLOW) != 0;
    // A directory refuses a writer, and a FIFO without a reader refuses a
    // writer that does not wait: no file either.
    if (errno == EISDIR || errno == ENXIO) errno = ENOENT;
    return false;
  }
  // Only a regular file is a file: a directory, FIFO, socket or device at
  // the name fails as a missing file does (a directory opened for reading
  // would read as empty, a FIFO or device could block every read).
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = ENOENT;
    return false;
  }
  // O_NONBLOCK stays: on a regular file it changes no read or write (they
  // wait for the disk as ever), and clearing it would cost two calls more
  // at every open.

  int op = LOCK_SH;
  if (share == Share::DenyReadWrite || (share == Share::DenyWrite && writes)) op = LOCK_EX;
  int rc;
  do {
    rc = ::flock(fd, op | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 ||
      (access == Access::Write && (!before_change(Change::Truncate, path) || ::ftruncate(fd, 0) != 0))) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  fd_ = fd;
  path_ = path;
  mode_ = mode;
  buf_pos_ = buf_len_ = 0;
  return true;
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buf_pos_ = buf_len_ = 0;
}

bool File::fill() {
  buf_pos_ = buf_len_ = 0;
  if (fd_ < 0) return false;
  if (!buf_) buf_ = std::make_unique<char[]>(kBufferSize);
  ssize_t r = read_some(fd_, buf_.get(), kBufferSize);
  if (r <= 0) return false;
  buf_len_ = static_cast<std::size_t>(r);
  return true;
}

int File::get() {
  if (buf_pos_ == buf_len_ && !fill()) return -1;
  unsigned char c = static_cast<unsigned char>(buf_[buf_pos_++]);
  if (mode_ == Mode::Text && c == '\r') {
    // Look at the next byte without taking it; a refill here is safe because
    // the CR has already been taken from the buffer.
    if (buf_pos_ == buf_len_ && !fill()) return '\r';
    if (buf_[buf_pos_] == '\n') {
      ++buf_pos_;
      return '\n';
    }
  }
  return c;
}

std::size_t File::read(void* buf, std::size_t n) {
  if (fd_ < 0) return 0;
  char* out = static_cast<char*>(buf);
  std::size_t done = 0;
  if (mode_ == Mode::Text) {
    while (done < n) {
      int c = get();
      if (c < 0) break;
      out[done++] = static_cast<char>(c);
    }
    return done;
  }
  while (done < n) {
    if (buf_pos_ < buf_len_) {
      std::size_t k = std::min(n - done, buf_len_ - buf_pos_);
      std::memcpy(out + done, buf_.get() + buf_pos_, k);
      buf_pos_ += k;
      done += k;
      continue;
    }
    if (n - done >= kBufferSize) {
      // Large reads go straight into the caller's memory.
      ssize_t r = read_some(fd_, out + done, n - done);
      if (r <= 0) break;
      done += static_cast<std::size_t>(r);
    } else if (!fill()) {
      break;
    }
  }
  return done;
}

bool File::read_exact(void* buf, std::size_t n) { return read(buf, n) == n; }

bool File::write(const void* buf, std::size_t n) {
  if (fd_ < 0) return false;
  if (buf_pos_ < buf_len_) {
    // Bytes read ahead into the buffer: put the file position back where the
    // reader stands, so the write lands there.
    if (::lseek(fd_, -static_cast<off_t>(buf_len_ - buf_pos_), SEEK_CUR) < 0) return false;
  }
  buf_pos_ = buf_len_ = 0;
  if (!before_change(Change::Write, path_)) return false;
  const char* p = static_cast<const char*>(buf);
  if (mode_ == Mode::Binary) return write_all(fd_, p, n);

  // Text mode: every LF goes out as CR LF, translated into one buffer and
  // written in one call.
  std::string out;
  out.reserve(n + static_cast<std::size_t>(std::count(p, p + n, '\n')));
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '\n') out += '\r';
    out += p[i];
  }
  return write_all(fd_, out.data(), out.size());
}

bool File::append_whole(const void* data, std::size_t size) {
  if (fd_ < 0) return false;
  if (!before_change(Change::Write, path_)) return false;
  const char* buf = static_cast<const char*>(data);
  std::size_t n = size;
  std::string text;
  if (mode_ == Mode::Text) {
    text.reserve(size + static_cast<std::size_t>(std::count(buf, buf + size, '\n')));
    for (std::size_t i = 0; i < size; ++i) {
      if (buf[i] == '\n') text += '\r';
      text += buf[i];
    }
    buf = text.data();
    n = text.size();
  }
  ssize_t w;
  do {
    w = ::write(fd_, buf, n);
  } while (w < 0 && errno == EINTR);
  if (w == static_cast<ssize_t>(n)) return true;
  if (w > 0) {
    // O_APPEND left the position right after the part that went; it is cut
    // off only while the file still ends there.
    off_t end = ::lseek(fd_, 0, SEEK_CUR);
    struct stat st;
    if (end >= w && ::fstat(fd_, &st) == 0 && st.st_size == end && before_change(Change::Truncate, path_)) {
      int rc = ::ftruncate(fd_, end - w);
      (void)rc;
    }
  }
  return false;
}

bool File::printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  return write(text);
}

bool File::seek(std::int64_t pos) {
  if (fd_ < 0 || pos < 0) return false;
  buf_pos_ = buf_len_ = 0;
  return ::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) == static_cast<off_t>(pos);
}

std::int64_t File::tell() const {
  if (fd_ < 0) return -1;
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return -1;
  return static_cast<std::int64_t>(at) - static_cast<std::int64_t>(buf_len_ - buf_pos_);
}

std::int64_t File::size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

FileId File::id() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileStamp File::stamp() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return {};
  return {{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
          static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

bool File::ownership(FileOwnership& out) const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  out = {static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid),
         static_cast<std::uint32_t>(st.st_mode & 07777)};
  return true;
}

bool File::modified_time(double& seconds) const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  seconds = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return true;
}

bool File::truncate(std::int64_t size) {
  if (fd_ < 0 || size < 0) return false;
  if (!before_change(Change::Truncate, path_)) return false;
  buf_pos_ = buf_len_ = 0;
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool File::flush() {
  // Writes are not buffered: every write() has reached the system already.
  return fd_ >= 0;
}

bool File::take_permissions_of(const std::string& path) {
  struct stat old;
  if (fd_ < 0) return false;
  if (::lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return true;
  // The owner is not ours to give unless we are root: the file then stays
  // ours, with the old group where we may give that, and the old
  // permissions (set after the owner: a change of owner may clear the
  // set-id bits).
  // A fresh file mostly has them already: then nothing is changed.
  struct stat now;
  const bool known = ::fstat(fd_, &now) == 0;
  if (!known || now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    if (::fchown(fd_, old.st_uid, old.st_gid) != 0) {
      int ignored = ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
      (void)ignored;
    }
  } else if ((now.st_mode & 07777) == (old.st_mode & 07777)) {
    return true;
  }
  return ::fchmod(fd_, old.st_mode & 07777) == 0;
}

std::int64_t File::look_mapped(KeptMapping& kept, std::size_t length, LookFn look, void* context) const {
  return kept.look(fd_, length, look, context);
}

bool File::sync() { return fd_ >= 0 && before_change(Change::Sync, path_) && ::fsync(fd_) == 0; }

std::string read_line_piece(File& f, std::size_t max) {
  std::string piece;
  while (piece.size() < max) {
    const int ch = f.get();
    if (ch < 0) break;
    piece.push_back(static_cast<char>(ch));
    if (ch == '\n') break;
  }
  return piece;
}

bool open_retry(File& f, const std::string& path, Access access, Share share, Mode mode,
                RetryPolicy policy, const SleepFn& sleep) {
  for (int i = 0; i < policy.attempts; ++i) {
    if (f.open(path, access, share, mode)) return true;
    if (f.link_refused()) return false;
    if (i + 1 == policy.attempts && !policy.pause_after_last) break;
    sleep(policy.pause_ms);
  }
  return false;
}

void set_file_change_hook(ChangeHook hook) { g_change_hook = std::move(hook); }

bool remove_file(const std::string& path) {
  return before_change(Change::Remove, path) && ::unlink(path.c_str()) == 0;
}

bool rename_file(const std::string& from, const std::string& to) {
  return before_change(Change::Rename, from, to) && ::rename(from.c_str(), to.c_str()) == 0;
}

bool replace_file(const std::string& path, const std::string& tmp_path, std::string_view contents,
                  Mode mode, const OpenFn& open_tmp) {
  return replace_file_with(path, tmp_path, mode, open_tmp, [contents](File& tmp) { return tmp.write(contents); });
}

bool replace_file_with(const std::string& path, const std::string& tmp_path, Mode mode, const OpenFn& open_tmp,
                       const WriteFn& write_contents, bool* renamed) {
  if (renamed != nullptr) *renamed = false;
  File tmp;
  const bool opened = open_tmp ? open_tmp(tmp, tmp_path, Access::WriteNew, Share::DenyReadWrite, mode)
                               : tmp.open(tmp_path, Access::WriteNew, Share::DenyReadWrite, mode);
  if (!opened) return false;
  const bool whole = tmp.take_permissions_of(path) && write_contents(tmp) && tmp.sync();
  tmp.close();
  if (!whole || !rename_file(tmp_path, path)) {
    const int err = errno;
    remove_file(tmp_path);
    errno = err;
    return false;
  }
  if (renamed != nullptr) *renamed = true;
  return sync_directory_of(path);
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool directory_writable(const std::string& dir) {
  std::string probe = dir.empty() ? std::string("./") : dir;
  if (probe.back() != '/') probe += '/';
  probe += ".tarn-probe-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

std::string File::read_rest() {
  // Read straight into the result, which grows on the heap.
  std::string out;
  std::size_t used = 0;
  for (;;) {
    if (out.size() - used < kBufferSize) out.resize(used + 2 * kBufferSize + out.size() / 2);
    std::size_t n = read(out.data() + used, out.size() - used);
    if (n == 0) break;
    used += n;
  }
  out.resize(used);
  return out;
}

std::string read_whole(const std::string& path) {
  File f;
  if (!f.open(path, Access::Read, Share::DenyNone, Mode::Binary)) return std::string();
  return f.read_rest();
}

}  // namespace tarn::platform
