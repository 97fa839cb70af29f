// A bounded single-producer single-consumer queue: the message thread
// pushes, the audio thread pops. Neither side blocks, locks or allocates
// once it is made; T must be trivially copyable.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace norvakit::live {

template <typename T>
class SpscQueue {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // Room for capacity - 1 items; capacity is rounded up to a power of two.
  explicit SpscQueue(std::size_t capacity) {
    std::size_t n = 2;
    while (n < capacity) n *= 2;
    mask_ = n - 1;
    items_ = std::make_unique<T[]>(n);
  }

  // Producer only. False when full: the item is not queued.
  bool push(const T& item) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t next = (head + 1) & mask_;
    if (next == tail_.load(std::memory_order_acquire)) return false;
    items_[head] = item;
    head_.store(next, std::memory_order_release);
    return true;
  }

  // Consumer only. False when empty.
  bool pop(T* item) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    *item = items_[tail];
    tail_.store((tail + 1) & mask_, std::memory_order_release);
    return true;
  }

 private:
  std::unique_ptr<T[]> items_;
  std::size_t mask_ = 0;
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace norvakit::live
