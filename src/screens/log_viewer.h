// The log viewer: a log file newest line first, one screen at a time through
// the "--more--" pager. A reader thread reads the file backwards and hands
// the text over through a small ring, so the first screen comes at once
// however long the file is.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "core/state.h"
#include "platform/file.h"

namespace tarn {

inline constexpr std::size_t kRingSize = 4096;
// The reader hands a line over in pieces of at most this many characters.
inline constexpr std::size_t kLineBuffer = 200;
// The reader reads the file in blocks of this size, each with the file open
// only for that one read.
inline constexpr std::size_t kReadBlock = 1024;
inline constexpr std::size_t kReaderStack = 65536;

enum class RingState : std::int8_t {
  RingFinished = -1,  // the reader has ended, or the viewer has left
  RingIdle = 0,       // the viewer has shown everything stored
  RingFull = 1,       // the reader has filled the ring up to read_pos
  RingData = 2,       // bytes are waiting to be shown
};

// Shared by one view and its reader. Everything below the lock is guarded by
// ring_lock; the lock is taken after the screen lock, never before it.
struct LogRing {
  LogRing(std::string path, platform::SleepFn sleep) : path(std::move(path)), sleep(std::move(sleep)) {}

  const std::string path;
  // The pauses of the reader's open retries.
  const platform::SleepFn sleep;

  std::mutex ring_lock;
  // Signalled at every change of ring_state or of the gate.
  std::condition_variable changed;
  std::array<char, kRingSize> ring{};
  std::size_t write_pos = 0;
  std::size_t read_pos = 0;
  // Bytes stored and not yet shown: tells a full ring from an empty one.
  std::size_t waiting = 0;
  RingState ring_state = RingState::RingIdle;
  // ring_gate: the reader passes it before storing each byte; closed while
  // the ring is full.
  bool gate_open = true;

  // How many bytes of the file the reader has read so far (its progress,
  // written by the reader only).
  std::atomic<std::int64_t> bytes_read{0};
};

// Shows the file at `path`. Called with the screen lock held (v, V), it keeps
// the lock except inside the pager's wait. Called without it (l, L), it takes
// the lock for each piece of drawing and gives it up while it waits for the
// reader, until the first pager prompt hands it back held. Returns with the
// lock held either way.
void view_log(System& sys, const std::string& path);

// view_log over a ring made by the caller (which can watch the reader).
void view_log_ring(System& sys, LogRing& ring);

// Keys l (a node) and L (-1: asks for the node): entry n of node_log_file,
// 0 being the BBS's system log; a number outside 0 to 43 shows nothing.
// Called and returns with the screen lock held; gives it up before the view.
void view_node_log(System& sys, int n);

// Thread body: reads ring.path backwards and hands its lines to the viewer,
// newest first, each as a line feed and its text.
void log_reader_thread(LogRing& ring);

}  // namespace tarn
