// Files opened for one operation, with the access and sharing modes the BBS
// relies on. Sharing is emulated with a non-blocking flock() on each open file
// description, so a conflicting open fails at once (between processes and
// between two opens in this process alike):
//   DenyNone      shared lock      (blocks only a deny-read-write opener)
//   DenyReadWrite exclusive lock
//   DenyWrite     exclusive lock when the open writes, shared when it reads
// Text mode drops a CR before an LF on reading and stores LF as CR LF on
// writing; binary mode passes bytes through untouched. Every open that can
// change a file refuses a link at the name (link_refused() says so), and
// only a regular file opens: a directory, FIFO, socket or device at the name
// fails as a missing file does, without the open ever waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/mapped.h"

namespace tarn::platform {

enum class Access {
  Read,       // existing file, read only
  Write,      // create or truncate, write only; a link at the name is refused
  WriteNew,   // remove what is there (never following a link), create fresh
  Append,     // create if missing, every write goes to the end; a link is refused
  ReadWrite,  // existing file, read and write, no truncation; a link is refused
};

enum class Share { DenyNone, DenyWrite, DenyReadWrite };

enum class Mode { Binary, Text };

// Which file an open one is (its device and inode): a name that has been
// renamed away and given to a new file shows another identity.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// Whether a file is still as it was seen: its identity, its size and the
// time of its last change of contents or status, in nanoseconds. A write, a
// truncation or a new file under the name changes one of them.
struct FileStamp {
  FileId id;
  std::int64_t size = -1;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Who owns a file and its permission bits (st_mode without the type).
struct FileOwnership {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t mode = 0;
};

// A file that closes itself. Move-only.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // One attempt. False when the file cannot be opened, is not a regular
  // file (errno ENOENT then), or the lock conflicts.
  bool open(const std::string& path, Access access, Share share, Mode mode);
  bool is_open() const { return fd_ >= 0; }
  void close();
  // The last open failed because a symbolic link stands at the name.
  bool link_refused() const { return link_refused_; }

  // Reads up to n bytes (text mode: after CR LF translation). Returns the
  // count read; 0 at the end of the file or on an error.
  std::size_t read(void* buf, std::size_t n);
  // Reads exactly n bytes or reports false (a short read leaves the position
  // after what was read).
  bool read_exact(void* buf, std::size_t n);
  // Everything from the position to the end of the file (text mode: after
  // CR LF translation).
  std::string read_rest();
  // Next byte, or -1 at the end of the file or on an error.
  int get();

  // False when not every byte reached the file (a full disk, a size
  // limit); what did reach it stays.
  bool write(const void* buf, std::size_t n);
  bool write(std::string_view s) { return write(s.data(), s.size()); }
  // For a file opened with Access::Append (text mode: each LF as CR LF, as
  // write puts it): the bytes go to the end in one write, so that other appenders cannot come between them. When
  // the system takes only part of them, the part is cut off again (unless
  // another writer has appended behind it meanwhile). True when all went.
  bool append_whole(const void* buf, std::size_t n);
  bool printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  // Runs `look` over the first `length` bytes of the file, mapped in place of
  // read through `kept` (see platform/mapped.h); kLookFailed when that
  // cannot be done.
  std::int64_t look_mapped(KeptMapping& kept, std::size_t length, LookFn look, void* context) const;

  // Byte positions in the file (binary mode semantics).
  bool seek(std::int64_t pos);
  std::int64_t tell() const;
  std::int64_t size() const;
  // The open file's identity; all zero when it cannot be asked.
  FileId id() const;
  // The open file's stamp; size -1 when it cannot be asked.
  FileStamp stamp() const;
  // The open file's owner, group and permissions; false when they cannot be
  // asked.
  bool ownership(FileOwnership& out) const;
  // When the open file's data last changed, in calendar seconds; false when
  // it cannot be asked.
  bool modified_time(double& seconds) const;
  // Cuts the file to `size` bytes (the position of an append follows).
  bool truncate(std::int64_t size);
  bool flush();
  // Forces the file's data to the disk.
  bool sync();
  // Gives this file the permissions of the regular file at `path`, and its
  // owner where this process may; true when there is no such file (a link
  // at the name gives nothing).
  bool take_permissions_of(const std::string& path);

  static constexpr std::size_t kBufferSize = 4096;

 private:
  bool fill();
  int fd_ = -1;
  Mode mode_ = Mode::Binary;
  bool link_refused_ = false;
  std::string path_;  // the name it was opened under (for the change hook)
  // Read buffer (used by get() and text-mode reads), on the heap: worker
  // stacks are small. Allocated by the first read that needs it.
  std::unique_ptr<char[]> buf_;
  std::size_t buf_pos_ = 0;
  std::size_t buf_len_ = 0;
};

// One piece of a text line: at most `max` characters, up to and including
// the line end. Empty at the end of the file.
std::string read_line_piece(File& f, std::size_t max);

// How often an open that another process may block is tried, and the pause
// after each failed attempt (also after the last, as the BBS's own programs
// do, unless `pause_after_last` is false).
struct RetryPolicy {
  int attempts;
  int pause_ms;
  bool pause_after_last = true;
};
// Every file the BBS may hold: five attempts, 200 ms apart.
inline constexpr RetryPolicy kBusyFileRetry{5, 200};
// A bulletin: the same five attempts, but the viewer gives up at once after
// the last.
inline constexpr RetryPolicy kBulletinRetry{5, 200, false};
// Appending to a node's message file: five attempts, 500 ms apart.
inline constexpr RetryPolicy kMessageAppendRetry{5, 500};
// The pause of a retry; tests inject one that counts instead of sleeping.
using SleepFn = std::function<void(int ms)>;

// Opens under `policy`, `sleep` making the pauses (the console passes its
// System's hook, see open_retry in core/state.h). A link refused at the name
// ends the attempts at once: it will not go away.
bool open_retry(File& f, const std::string& path, Access access, Share share, Mode mode,
                RetryPolicy policy, const SleepFn& sleep);

// The kinds of change this layer makes to files.
enum class Change { Write, Truncate, Sync, Rename, Remove };

// Fault injection for the tests: when set, `hook` runs before every change
// this layer makes to a file (each write, truncation, sync, rename and
// removal) with its kind and the file's name (`to` is the new name of a
// rename, empty otherwise). It may end the process there (a crash trial), or
// return an errno value (EIO, ENOSPC...) that the change then fails with,
// not done; 0 lets it go ahead. Set while no other thread uses files.
using ChangeHook = std::function<int(Change kind, const std::string& path, const std::string& to)>;
void set_file_change_hook(ChangeHook hook);

// Rewrites the file at `path` whole so that a crash or a failure leaves the
// old file or the new one, never a part: `contents` go to a fresh file at
// `tmp_path` (created by Access::WriteNew with Share::DenyReadWrite, never
// through a link; `open_tmp` makes that open when given, e.g. with retries),
// which takes the old file's permissions (and owner, where we may give it),
// is synced, and renamed over `path`; then the directory is synced. False
// when any step failed; the temporary file is then gone and an old file is
// untouched unless the rename itself went through. A link at `path` is
// replaced, not followed.
using OpenFn = std::function<bool(File& f, const std::string& path, Access access, Share share, Mode mode)>;
bool replace_file(const std::string& path, const std::string& tmp_path, std::string_view contents,
                  Mode mode, const OpenFn& open_tmp = {});
// The same with the contents written by `write_contents` into the fresh
// file, a piece at a time (a large file need not be held whole); false from
// it fails the replacement. `renamed`, when given, says whether the new
// file took the old one's place (true even when the directory's sync then
// failed).
using WriteFn = std::function<bool(File& tmp)>;
bool replace_file_with(const std::string& path, const std::string& tmp_path, Mode mode, const OpenFn& open_tmp,
                       const WriteFn& write_contents, bool* renamed = nullptr);

bool remove_file(const std::string& path);
// Atomic replacement of `to` by `from` (the file is not synced first: see
// replace_file).
bool rename_file(const std::string& from, const std::string& to);
bool file_exists(const std::string& path);
// A symbolic link stands at the name (the name itself is looked at).
bool is_link(const std::string& path);
// Whether a new file can be made in directory `dir` ("" is the current
// one), tried with a temporary file that is removed at once; false with
// errno set when not (ENOENT: no such directory).
bool directory_writable(const std::string& dir);
// Whole file as bytes (binary, deny-none). Empty when it cannot be read.
std::string read_whole(const std::string& path);

}  // namespace tarn::platform
