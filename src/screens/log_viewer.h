// The log viewer: a log file newest line first, one screen at a time through
// the "--more--" pager. A reader thread reads the file backwards and hands
// the text over through a small ring, so the first screen comes at once
// however long the file is.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "core/state.h"
#include "platform/byte_ring.h"
#include "platform/file.h"

namespace tarn {

inline constexpr std::size_t kRingSize = 4096;
// The reader hands a line over in pieces of at most this many characters.
inline constexpr std::size_t kLineBuffer = 200;
// The reader reads the file in blocks of this size, each with the file open
// only for that one read.
inline constexpr std::size_t kReadBlock = 1024;
// A line's start is looked for at most this many bytes back. A longer run
// without a line feed (garbage, a tail of NULs) is shown in pieces of this
// many bytes of the file, the newest piece first, each on a row of its own:
// dropped bytes count toward the piece, so the viewer keeps coming to its
// page breaks, and to its keys, however long the run.
inline constexpr std::size_t kLongestLine = 1024;
inline constexpr std::size_t kReaderStack = 65536;

// The last row of a view whose file was rotated while it was shown: renamed
// away with a new one taking its name, or copied and emptied in place (it
// became shorter, or its bytes where the view is changed). Nothing of the
// new log is mixed in.
inline constexpr const char* kLogReplaced = "--- the log was renamed and a new one begun: the view ends here ---";

// Shared by one view and its reader.
struct LogRing {
  LogRing(std::string path, platform::SleepFn sleep) : path(std::move(path)), sleep(std::move(sleep)) {}

  const std::string path;
  // The pauses of the reader's open retries.
  const platform::SleepFn sleep;

  // The text on its way from the reader to the screen. The viewer stops it
  // when it leaves, the reader closes it at the file's start.
  platform::ByteRing ring{kRingSize};

  // How many bytes of the file the reader has read so far (its progress,
  // written by the reader only).
  std::atomic<std::int64_t> bytes_read{0};
};

// Shows the file at `path`. Called with the screen lock held (v, V), it keeps
// the lock except inside the pager's wait. Called without it (l, L), it takes
// the lock for each piece of drawing and gives it up while it waits for the
// reader, until the first pager prompt hands it back held. Returns with the
// lock as it found it, on every path.
void view_log(System& sys, const std::string& path);

// view_log over a ring made by the caller (which can watch the reader).
void view_log_ring(System& sys, LogRing& ring);

// Keys l (the active node) and L (the node asked for): entry n of node_log_file,
// 0 being the BBS's system log; a number outside 0 to 43 shows nothing.
// Called and returns with the screen lock held; gives it up before the view.
void view_node_log(System& sys, int n);

// Thread body: reads ring.path backwards and hands its lines to the viewer,
// newest first, each as a line feed and its text; closes the ring at the
// file's start, and ends early once the viewer has stopped it.
void log_reader_thread(LogRing& ring);

}  // namespace tarn
