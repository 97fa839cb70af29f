// A single-producer single-consumer ring of bytes, for records of any
// size: the producer reserves room for a whole record, puts its pieces and
// commits them at once, so that the consumer never sees half a record.
// Neither side locks or allocates once it is made.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>

namespace norvakit::live {

class ByteRing {
 public:
  // capacity is rounded up to a power of two.
  explicit ByteRing(std::size_t capacity) {
    std::size_t n = 64;
    while (n < capacity) n *= 2;
    mask_ = n - 1;
    bytes_ = std::make_unique<unsigned char[]>(n);
  }
  std::size_t capacity() const { return mask_ + 1; }

  // Producer. False when `n` bytes more do not fit beside what is put.
  bool reserve(std::size_t n) {
    const std::size_t used = pending_ - tail_.load(std::memory_order_acquire);
    return used + n <= capacity();
  }
  // Producer, after reserve: bytes of the record under way.
  void put(const void* data, std::size_t n) {
    copy_in(pending_, static_cast<const unsigned char*>(data), n);
    pending_ += n;
  }
  void commit() { head_.store(pending_, std::memory_order_release); }

  // Consumer.
  std::size_t readable() const { return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed); }
  // Copies n bytes out if they are there (false otherwise), and frees them.
  bool get(void* data, std::size_t n) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (head_.load(std::memory_order_acquire) - tail < n) return false;
    unsigned char* out = static_cast<unsigned char*>(data);
    const std::size_t at = tail & mask_, first = std::min(n, capacity() - at);
    std::memcpy(out, bytes_.get() + at, first);
    std::memcpy(out + first, bytes_.get(), n - first);
    tail_.store(tail + n, std::memory_order_release);
    return true;
  }

 private:
  void copy_in(std::size_t position, const unsigned char* data, std::size_t n) {
    const std::size_t at = position & mask_, first = std::min(n, capacity() - at);
    std::memcpy(bytes_.get() + at, data, first);
    std::memcpy(bytes_.get(), data + first, n - first);
  }

  std::unique_ptr<unsigned char[]> bytes_;
  std::size_t mask_ = 0;
  std::size_t pending_ = 0;  // the producer's own: head plus the record under way
  alignas(64) std::atomic<std::size_t> head_{0};  // counts, never wrapped: positions are masked
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace norvakit::live
