// Helpers of the fuzz targets: a failed property aborts (libFuzzer keeps the
// input that did it), an input split into the files a target writes, and a
// scratch directory that lives as long as the fuzzing process.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Stops the run with the property that did not hold.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

// A file's bytes as a text-mode read gives them: CR LF becomes LF, a CR
// alone stays.
inline std::string text_mode(const std::string& raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    out += raw[i];
  }
  return out;
}

// `count` records of `size` bytes, each holding `name` at its start and NUL
// bytes after it: filler that puts a file's own records behind or after many
// others.
inline std::string filler_records(std::size_t size, const std::string& name, int count) {
  std::string rec(size, '\0');
  rec.replace(0, name.size(), name);
  std::string out;
  for (int i = 0; i < count; ++i) out += rec;
  return out;
}

inline std::string bytes_of(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// An input cut into pieces: each piece but the last is a 16-bit
// little-endian length and that many bytes (fewer when the input ends); the
// last piece is whatever remains. Seeds are easy to write by hand this way,
// and a mutation inside one piece leaves the others in place.
class Pieces {
 public:
  Pieces(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::string next() {
    if (size_ - pos_ < 2) {
      pos_ = size_;
      return std::string();
    }
    std::size_t len = static_cast<std::size_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    if (len > size_ - pos_) len = size_ - pos_;
    std::string piece(reinterpret_cast<const char*>(data_ + pos_), len);
    pos_ += len;
    return piece;
  }
  bool done() const { return pos_ == size_; }
  // One byte, 0 once the input has ended.
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string rest() {
    std::string piece(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
    pos_ = size_;
    return piece;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A directory of its own for the files a target writes, removed at exit. In
// memory where the system has a tmpfs for it: the targets sync what they
// rewrite, and a disk would make every run wait for that.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/dev/shm/tarn-fuzz-XXXXXX";
    char fallback[] = "/tmp/tarn-fuzz-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made == nullptr) made = mkdtemp(fallback);
    check(made != nullptr, "a scratch directory can be made");
    path_ = made;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory with a trailing '/'.
  std::string dir() const { return path_ + "/"; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  void write(std::string_view name, std::string_view bytes) const {
    std::FILE* f = std::fopen(file(name).c_str(), "wb");
    check(f != nullptr, "a scratch file can be written");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string read(std::string_view name) const {
    std::string out;
    std::FILE* f = std::fopen(file(name).c_str(), "rb");
    if (f == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  void remove(std::string_view name) const { ::unlink(file(name).c_str()); }

 private:
  std::string path_;
};

// Runs the rest of a scope in another current directory, so that relative
// paths on the fuzzer's command line keep working between the inputs.
class InDir {
 public:
  explicit InDir(const std::string& dir) {
    char* cwd = ::getcwd(nullptr, 0);
    check(cwd != nullptr, "the current directory is known");
    old_ = cwd;
    std::free(cwd);
    check(::chdir(dir.c_str()) == 0, "the directory is entered");
  }
  ~InDir() { check(::chdir(old_.c_str()) == 0, "the old directory is entered again"); }
  InDir(const InDir&) = delete;
  InDir& operator=(const InDir&) = delete;

 private:
  std::string old_;
};

// The process's scratch directory (made at the first use).
inline ScratchDir& scratch() {
  static ScratchDir dir;
  return dir;
}

}  // namespace fuzz
