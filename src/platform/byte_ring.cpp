/*
 * Passes bytes between two threads through a fixed buffer, with one mutex and one condition
 * variable serving both directions. The write position is derived from read_pos_ and count_, so a
 * full ring and an empty one stay distinct. Views given to the reader outlive the lock, which
 * works because put fills only free space.
 */
#include "platform/byte_ring.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace tarn::platform {

ByteRing::ByteRing(std::size_t capacity) : capacity_(capacity), bytes_(std::make_unique<char[]>(capacity)) {
  assert(capacity > 0);
}

bool ByteRing::put(const char* bytes, std::size_t n) {
  std::unique_lock<std::mutex> lk(mu_);
  while (n > 0) {
    changed_.wait(lk, [&] { return stopped_ || count_ < capacity_; });
    if (stopped_ || closed_) return false;
    // As much as fits in one piece: up to the reader's oldest byte, or the
    // ring's end.
    const std::size_t write_pos = (read_pos_ + count_) % capacity_;
    // With capacity 8, read_pos_ 6 and count_ 1, one byte goes to index 7; the next round has room
    // for 6 from index 0.
    const std::size_t room = std::min(capacity_ - count_, capacity_ - write_pos);
    const std::size_t now = std::min(room, n);
    std::memcpy(bytes_.get() + write_pos, bytes, now);
    count_ += now;
    bytes += now;
    n -= now;
    // Wakes the reader on each round, since a text longer than the ring needs it to drain before
    // the next wait can end.
    changed_.notify_all();
  }
  return true;
}

void ByteRing::close() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::string_view ByteRing::stored() const {
  if (stopped_) return {};
  return {bytes_.get() + read_pos_, std::min(count_, capacity_ - read_pos_)};
}

std::string_view ByteRing::peek() {
  std::unique_lock<std::mutex> lk(mu_);
  changed_.wait(lk, [&] { return count_ > 0 || closed_ || stopped_; });
  return stored();
}

std::string_view ByteRing::peek_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(mu_);
  changed_.wait_for(lk, timeout, [&] { return count_ > 0 || closed_ || stopped_; });
  return stored();
}

void ByteRing::consume(std::size_t n) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (stopped_) return;
    assert(n <= count_);
    // Where assert is compiled out, this keeps count_ from wrapping below zero.
    n = std::min(n, count_);
    read_pos_ = (read_pos_ + n) % capacity_;
    count_ -= n;
  }
  changed_.notify_all();
}

void ByteRing::stop() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool ByteRing::stopped() const {
  std::lock_guard<std::mutex> lk(mu_);
  return stopped_;
}

bool ByteRing::wait_full(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(mu_);
  return changed_.wait_for(lk, timeout, [&] { return count_ == capacity_; });
}

std::size_t ByteRing::count() const {
  std::lock_guard<std::mutex> lk(mu_);
  return count_;
}

}  // namespace tarn::platform
