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

#include "platform/thread.h"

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
  buf_pos_ = other.buf_pos_;
  buf_len_ = other.buf_len_;
  if (buf_len_ > 0) std::memcpy(buf_, other.buf_, buf_len_);
  other.fd_ = -1;
  other.buf_pos_ = other.buf_len_ = 0;
  return *this;
}

bool File::open(const std::string& path, Access access, Share share, Mode mode) {
  close();
  int flags = O_CLOEXEC;
  bool writes = true;
  switch (access) {
    case Access::Read:
      flags |= O_RDONLY;
      writes = false;
      break;
    case Access::Write:
      // No O_TRUNC here: the file is emptied only once the lock is ours.
      flags |= O_WRONLY | O_CREAT;
      break;
    case Access::WriteNew:
      // Whatever is there (a link included) goes; the new file is created by
      // this open, so nothing is ever written through a link.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
      flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case Access::Append:
      flags |= O_WRONLY | O_APPEND | O_CREAT;
      break;
    case Access::ReadWrite:
      flags |= O_RDWR;
      break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;

  int op = LOCK_SH;
  if (share == Share::DenyReadWrite || (share == Share::DenyWrite && writes)) op = LOCK_EX;
  int rc;
  do {
    rc = ::flock(fd, op | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || (access == Access::Write && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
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
  ssize_t r = read_some(fd_, buf_, sizeof buf_);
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
      std::memcpy(out + done, buf_ + buf_pos_, k);
      buf_pos_ += k;
      done += k;
      continue;
    }
    if (n - done >= sizeof buf_) {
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
  const char* p = static_cast<const char*>(buf);
  if (mode_ == Mode::Binary) return write_all(fd_, p, n);

  // Text mode: every LF goes out as CR LF. Translated in chunks, one write
  // call per chunk.
  char chunk[8192];
  std::size_t used = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (used + 2 > sizeof chunk) {
      if (!write_all(fd_, chunk, used)) return false;
      used = 0;
    }
    if (p[i] == '\n') chunk[used++] = '\r';
    chunk[used++] = p[i];
  }
  return write_all(fd_, chunk, used);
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

bool File::flush() {
  // Writes are not buffered: every write() has reached the system already.
  return fd_ >= 0;
}

bool open_retry(File& f, const std::string& path, Access access, Share share, Mode mode,
                RetryPolicy policy, const SleepFn& sleep) {
  for (int i = 0; i < policy.attempts; ++i) {
    if (f.open(path, access, share, mode)) return true;
    if (sleep) {
      sleep(policy.pause_ms);
    } else {
      sleep_ms(policy.pause_ms);
    }
  }
  return false;
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool rename_file(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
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
  std::string out;
  char chunk[8192];
  while (std::size_t n = read(chunk, sizeof chunk)) out.append(chunk, n);
  return out;
}

std::string read_whole(const std::string& path) {
  File f;
  if (!f.open(path, Access::Read, Share::DenyNone, Mode::Binary)) return std::string();
  return f.read_rest();
}

}  // namespace tarn::platform
