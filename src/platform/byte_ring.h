// A bounded ring of bytes between one writer thread and one reader thread.
// Its one condition is the fill count: the writer waits while the count is
// the capacity, the reader while it is 0, so the writer can never pass a
// byte the reader has not taken, whatever the scheduling. The writer ends
// its text with close(); either side ends both with stop().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

namespace tarn::platform {

class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity);
  ByteRing(const ByteRing&) = delete;
  ByteRing& operator=(const ByteRing&) = delete;

  // Writer: stores all n bytes in order, waiting whenever the ring is full.
  // False once the ring is stopped (the bytes not stored are dropped) or
  // closed.
  bool put(const char* bytes, std::size_t n);
  // Writer: nothing more comes; the reader takes what is stored and then
  // sees the end.
  void close();

  // Reader: waits until bytes are stored or the text has ended, and returns
  // the stored bytes from the oldest on, in one piece up to the ring's end
  // (the rest follows after consume). Empty: the text has ended (closed and
  // everything taken, or stopped). The bytes stay valid, and are not
  // overwritten, until consumed.
  std::string_view peek();
  // Reader: as peek, but waits at most `timeout`; empty also when it passed.
  std::string_view peek_for(std::chrono::milliseconds timeout);
  // Reader: the first n bytes of the last peek are taken, which makes room
  // for the writer.
  void consume(std::size_t n);

  // Either side: ends both at once. A writer waiting at the full ring, or
  // putting later, gets false; the reader sees the end, stored bytes
  // dropped.
  void stop();
  bool stopped() const;

  // Waits until the ring is full (the writer then stands at it), or up to
  // `timeout`; true when it is full. For the reader's side to watch its
  // writer.
  bool wait_full(std::chrono::milliseconds timeout);

  std::size_t capacity() const { return capacity_; }
  // Bytes stored and not yet consumed.
  std::size_t count() const;

 private:
  std::string_view stored() const;  // with mu_ held

  const std::size_t capacity_;
  const std::unique_ptr<char[]> bytes_;
  mutable std::mutex mu_;
  // Signalled at every change of count_, closed_ or stopped_.
  std::condition_variable changed_;
  std::size_t read_pos_ = 0;
  std::size_t count_ = 0;
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace tarn::platform
