#include "screens/log_viewer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "console/console.h"
#include "platform/thread.h"
#include "furniture/pager.h"

namespace tarn {
namespace {

using platform::Access;
using platform::Mode;
using platform::Share;

// The file seen through two blocks of kReadBlock bytes. The file is opened
// for each block and closed right after it, so it is never open while the
// reader waits at the gate: the activity log's writers and the BBS's go on
// writing while a view stands at "--more--". Two blocks, because a line that
// crosses a block boundary is scanned backwards through both and then read
// forwards: with one block each crossing would read three.
class BlockReader {
  // Bytes of the last block read compared at each reopen.
  static constexpr std::size_t kCompared = 64;

 public:
  explicit BlockReader(LogRing& ring) : ring_(ring), file_(std::make_unique<platform::File>()) {
    for (Block& b : blocks_) b.bytes = std::make_unique<char[]>(kReadBlock);
  }

  // Opens the file (five attempts) and reads its last block. False when it
  // cannot be opened.
  bool start() {
    if (!open()) return false;
    id_ = file_->id();
    size_ = file_->size();
    const bool ok = size_ <= 0 || fill(blocks_[0], std::max<std::int64_t>(0, size_ - std::int64_t{kReadBlock}), size_);
    file_->close();
    if (!ok) size_ = 0;
    return true;
  }

  std::int64_t size() const { return size_; }
  // A reopen found another file at the name: the one shown was renamed away.
  bool replaced() const { return replaced_; }

  // The byte at pos, or -1 when it cannot be read. `backward` tells which
  // way the reading goes, so the next block is the one that follows.
  int at(std::int64_t pos, bool backward) {
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      const Block& b = blocks_[i];
      if (pos >= b.start && pos < b.start + static_cast<std::int64_t>(b.len)) {
        last_used_ = i;
        return static_cast<unsigned char>(b.bytes[static_cast<std::size_t>(pos - b.start)]);
      }
    }
    // The block not used last makes room.
    const std::size_t slot = 1 - last_used_;
    // Backwards: the block that ends at pos, so no byte is read twice.
    const std::int64_t from = backward ? std::max<std::int64_t>(0, pos + 1 - std::int64_t{kReadBlock}) : pos;
    const std::int64_t until = backward ? pos + 1 : size_;
    // A viewer that has left wants nothing more.
    if (ring_.ring.stopped() || !open()) return -1;
    // Another file at the name (renamed away), or this one emptied in
    // place and written anew (copied and truncated): what follows would be
    // another log's bytes.
    if (file_->id() != id_ || file_->size() < size_ || !still_read_as(blocks_[last_used_])) {
      file_->close();
      replaced_ = true;
      return -1;
    }
    const bool ok = fill(blocks_[slot], from, until);
    file_->close();
    if (!ok) return -1;
    last_used_ = slot;
    const Block& b = blocks_[slot];
    return static_cast<unsigned char>(b.bytes[static_cast<std::size_t>(pos - b.start)]);
  }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::int64_t start = -1;
    std::size_t len = 0;
  };

  bool open() {
    return platform::open_retry(*file_, ring_.path, Access::Read, Share::DenyNone, Mode::Binary,
                                platform::kBusyFileRetry, ring_.sleep);
  }
  // True when the open file still holds the first bytes of block `b` (read
  // earlier) where they were.
  bool still_read_as(const Block& b) {
    if (b.start < 0 || b.len == 0) return true;
    char now[kCompared];
    const std::size_t n = std::min(b.len, sizeof now);
    return file_->seek(b.start) && file_->read_exact(now, n) && std::memcmp(now, b.bytes.get(), n) == 0;
  }
  // Reads at most a block from `from` up to `until`; a file that has become
  // shorter is a read error.
  bool fill(Block& b, std::int64_t from, std::int64_t until) {
    b.start = -1;
    b.len = 0;
    const auto len = static_cast<std::size_t>(std::min<std::int64_t>(std::int64_t{kReadBlock}, until - from));
    if (len == 0 || !file_->seek(from) || !file_->read_exact(b.bytes.get(), len)) return false;
    b.start = from;
    b.len = len;
    ring_.bytes_read.fetch_add(static_cast<std::int64_t>(len), std::memory_order_relaxed);
    return true;
  }

  LogRing& ring_;
  std::unique_ptr<platform::File> file_;
  std::array<Block, 2> blocks_;
  std::size_t last_used_ = 0;
  std::int64_t size_ = 0;
  // The file the view began with.
  platform::FileId id_;
  bool replaced_ = false;
};

// Stores n bytes, waiting while the ring is full. False once the viewer has
// left.
bool hand_over(LogRing& r, const char* bytes, std::size_t n) { return r.ring.put(bytes, n); }

// The lines from the last to the first. A line ends at a line feed; carriage
// returns and NULs are dropped. The last line is shown also without a line
// end, and a line longer than the buffer goes over in pieces, in file order;
// a run longer than kLongestLine without a line feed goes over in pieces of
// that many bytes, the newest first, each as a line of its own.
void read_lines(LogRing& ring, BlockReader& file, char* line) {
  std::int64_t end = file.size();
  if (end <= 0) return;
  const int last = file.at(end - 1, true);
  if (last < 0) return;
  if (last == '\n') --end;
  for (;;) {
    std::int64_t start = end;
    const std::int64_t farthest = std::max<std::int64_t>(0, end - std::int64_t{kLongestLine});
    bool line_feed = false;
    for (; start > farthest; --start) {
      const int c = file.at(start - 1, true);
      if (c < 0) return;
      if (c == '\n') {
        line_feed = true;
        break;
      }
    }
    std::size_t n = 0;
    line[n++] = '\n';
    for (std::int64_t pos = start; pos < end; ++pos) {
      const int c = file.at(pos, false);
      if (c < 0) {
        hand_over(ring, line, n);
        return;
      }
      if (c == '\r' || c == '\0') continue;
      line[n++] = static_cast<char>(c);
      if (n == kLineBuffer) {
        if (!hand_over(ring, line, n)) return;
        n = 0;
      }
    }
    if (n > 0 && !hand_over(ring, line, n)) return;
    if (start == 0) return;
    // After a line, the line feed that ends the line before is skipped; after
    // a piece of a long run, the run goes on at the byte before it.
    end = line_feed ? start - 1 : start;
  }
}

// Shows what the reader hands over until the text ends or the operator
// answers n. `keep_lock`: the screen lock stays held while waiting for the
// reader; it becomes true at the first pager prompt. The bytes shown are
// consumed as they go on the screen, so the reader fills the ring while the
// operator reads at a page break.
void show_ring(System& sys, LogRing& r, bool& keep_lock) {
  console::Console& c = *sys.console;
  console::Screen& s = c.screen;
  for (;;) {
    assert(sys.screen_lock.held_by_me());
    c.refresh();
    std::string_view bytes;
    {
      std::optional<platform::ScreenLockGap> gap;
      if (!keep_lock) gap.emplace(sys.screen_lock);
      bytes = r.ring.peek();
    }
    assert(sys.screen_lock.held_by_me());
    if (bytes.empty()) return;  // the reader has ended and everything is shown
    std::size_t shown = 0;
    while (shown < bytes.size()) {
      if (bytes[shown] == '\n') {
        if (s.y() >= s.height() - 2) {
          r.ring.consume(shown);
          bytes.remove_prefix(shown);
          shown = 0;
          const MoreState answer = more_prompt(sys, MoreMode::OnNewLine);
          keep_lock = true;
          assert(sys.screen_lock.held_by_me());
          if (answer == MoreState::No) return;
        }
        s.put("\n");
        ++shown;
        continue;
      }
      // A run of text up to the next line feed, as glyphs.
      std::size_t run = 1;
      while (shown + run < bytes.size() && bytes[shown + run] != '\n') ++run;
      s.put_glyphs(bytes.substr(shown, run));
      shown += run;
    }
    r.ring.consume(shown);
  }
}

}  // namespace

void log_reader_thread(LogRing& ring) {
  // Off the stack: the thread has 64 KiB.
  auto file = std::make_unique<BlockReader>(ring);
  auto line = std::make_unique<char[]>(kLineBuffer);
  if (file->start()) read_lines(ring, *file, line.get());
  if (file->replaced()) {
    const std::string notice = std::string("\n") + kLogReplaced;
    hand_over(ring, notice.data(), notice.size());
  }
  ring.ring.close();
}

void view_log_ring(System& sys, LogRing& ring) {
  const platform::ScreenLockHold hold(sys.screen_lock);
  bool keep_lock = hold.had_it_already();
  begin_paged_text(sys);
  platform::Thread reader;
  if (!reader.start(kReaderStack, [&ring] { log_reader_thread(ring); })) {
    write_stderr(sys, "ERROR: Unable to start the thread!");
    return;
  }
  show_ring(sys, ring, keep_lock);
  end_paged_text(sys);
  // A reader still at work stops at its next byte or block.
  ring.ring.stop();
  reader.join();
}

void view_log(System& sys, const std::string& path) {
  auto ring = std::make_unique<LogRing>(path, sys.sleep);
  view_log_ring(sys, *ring);
}

void view_node_log(System& sys, int n) {
  assert(sys.screen_lock.held_by_me());
  // The monitor may scan while the first screenful comes.
  const platform::ScreenLockGap gap(sys.screen_lock);
  if (n >= 0 && n <= kMaxNodes) view_log(sys, sys.bbbs.node_log_file[static_cast<std::size_t>(n)]);
}

}  // namespace tarn
