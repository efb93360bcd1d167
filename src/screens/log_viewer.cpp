#include "screens/log_viewer.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <string_view>

#include "console/console.h"
#include "console/prompts.h"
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
 public:
  explicit BlockReader(LogRing& ring) : ring_(ring), file_(std::make_unique<platform::File>()) {
    for (Block& b : blocks_) b.bytes = std::make_unique<char[]>(kReadBlock);
  }

  // Opens the file (five attempts) and reads its last block. False when it
  // cannot be opened.
  bool start() {
    if (!open()) return false;
    size_ = file_->size();
    const bool ok = size_ <= 0 || fill(blocks_[0], std::max<std::int64_t>(0, size_ - std::int64_t{kReadBlock}), size_);
    file_->close();
    if (!ok) size_ = 0;
    return true;
  }

  std::int64_t size() const { return size_; }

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
    if (!open()) return -1;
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
};

// Stores n bytes, waiting at the gate while the ring is full. False once the
// viewer has left.
bool hand_over(LogRing& r, const char* bytes, std::size_t n) {
  std::unique_lock<std::mutex> lk(r.ring_lock);
  for (std::size_t i = 0; i < n; ++i) {
    r.changed.wait(lk, [&] { return r.gate_open || r.ring_state == RingState::RingFinished; });
    if (r.ring_state == RingState::RingFinished) return false;
    r.ring[r.write_pos] = bytes[i];
    r.write_pos = (r.write_pos + 1) % kRingSize;
    ++r.waiting;
    r.ring_state = RingState::RingData;
    if (r.waiting == kRingSize) {
      r.ring_state = RingState::RingFull;
      r.gate_open = false;
      r.changed.notify_all();
    }
  }
  r.changed.notify_all();
  return true;
}

void finish(LogRing& r) {
  {
    std::lock_guard<std::mutex> lk(r.ring_lock);
    r.ring_state = RingState::RingFinished;
    r.gate_open = true;
  }
  r.changed.notify_all();
}

// The lines from the last to the first. A line ends at a line feed; carriage
// returns and NULs are dropped. The last line is shown also without a line
// end, and a line longer than the buffer goes over in pieces, in file order.
void read_lines(LogRing& ring, BlockReader& file, char* line) {
  std::int64_t end = file.size();
  if (end <= 0) return;
  const int last = file.at(end - 1, true);
  if (last < 0) return;
  if (last == '\n') --end;
  for (;;) {
    std::int64_t start = end;
    for (; start > 0; --start) {
      const int c = file.at(start - 1, true);
      if (c < 0) return;
      if (c == '\n') break;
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
    end = start - 1;  // the line feed that ends the line before
  }
}

// Shows what the reader hands over until the text ends or the operator
// answers n. `keep_lock`: the screen lock stays held while
// waiting for the reader; it becomes true at the first pager prompt.
void show_ring(System& sys, LogRing& r, bool& keep_lock) {
  console::Console& c = *sys.console;
  console::Screen& s = c.screen;
  for (;;) {
    assert(sys.screen_lock.held_by_me());
    c.refresh();
    if (!keep_lock) sys.screen_lock.unlock();
    {
      std::unique_lock<std::mutex> lk(r.ring_lock);
      r.changed.wait(lk, [&] { return r.ring_state != RingState::RingIdle; });
    }
    if (!keep_lock) sys.screen_lock.lock();
    // Lock order: the screen lock, then the ring's.
    assert(sys.screen_lock.held_by_me());
    std::unique_lock<std::mutex> lk(r.ring_lock);
    if (r.ring_state == RingState::RingFinished && r.waiting == 0) return;
    while (r.waiting > 0) {
      if (r.ring[r.read_pos] == '\n') {
        if (s.y() >= s.height() - 2) {
          if (sys.more_state != MoreState::MoreContinuous) {
            // The reader fills the ring while the operator reads.
            r.gate_open = true;
            if (r.ring_state != RingState::RingFinished) r.ring_state = RingState::RingData;
            r.changed.notify_all();
          }
          lk.unlock();
          const MoreState answer = more_prompt(sys, kMoreOnNewLine);
          keep_lock = true;
          assert(sys.screen_lock.held_by_me());
          if (answer == MoreState::MoreNo) return;
          lk.lock();
        }
        s.put("\n");
        r.read_pos = (r.read_pos + 1) % kRingSize;
        --r.waiting;
        continue;
      }
      // A run of text up to the next line feed or the ring's end, as glyphs.
      const std::size_t most = std::min(r.waiting, kRingSize - r.read_pos);
      std::size_t run = 1;
      while (run < most && r.ring[r.read_pos + run] != '\n') ++run;
      s.put_glyphs(std::string_view(r.ring.data() + r.read_pos, run));
      r.read_pos = (r.read_pos + run) % kRingSize;
      r.waiting -= run;
    }
    if (r.ring_state != RingState::RingFinished) r.ring_state = RingState::RingIdle;
    r.gate_open = true;
    r.changed.notify_all();
  }
}

}  // namespace

void log_reader_thread(LogRing& ring) {
  // Off the stack: the thread has 64 KiB.
  auto file = std::make_unique<BlockReader>(ring);
  auto line = std::make_unique<char[]>(kLineBuffer);
  if (file->start()) read_lines(ring, *file, line.get());
  finish(ring);
}

void view_log_ring(System& sys, LogRing& ring) {
  bool keep_lock = sys.screen_lock.held_by_me();
  if (!keep_lock) sys.screen_lock.lock();
  begin_paged_text(sys);
  platform::Thread reader;
  if (!reader.start(kReaderStack, [&ring] { log_reader_thread(ring); })) {
    write_stderr(sys, "ERROR: Unable to start the thread!");
    return;
  }
  show_ring(sys, ring, keep_lock);
  end_paged_text(sys);
  // A reader still at work stops at its next byte.
  finish(ring);
  reader.join();
}

void view_log(System& sys, const std::string& path) {
  auto ring = std::make_unique<LogRing>(path, sys.sleep);
  view_log_ring(sys, *ring);
}

void view_node_log(System& sys, int n) {
  assert(sys.screen_lock.held_by_me());
  if (n == -1) {
    bool escaped = false;
    n = console::prompt_number(*sys.console, " BBBS log file for node number...? ", &escaped);
    if (escaped) return;
  }
  // The monitor may scan while the first screenful comes.
  sys.screen_lock.unlock();
  if (n >= 0 && n <= kMaxNodes) view_log(sys, sys.bbbs.node_log_file[static_cast<std::size_t>(n)]);
  if (!sys.screen_lock.held_by_me()) sys.screen_lock.lock();
}

}  // namespace tarn
