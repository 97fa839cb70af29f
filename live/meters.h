// Outlet peaks from the audio thread to the page, without a lock or an
// allocation: the callback raises a per-outlet atomic maximum, the message
// thread takes it and resets it to 0 at display rate.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>

namespace norvakit::live {

class Meters {
  static_assert(std::atomic<float>::is_always_lock_free);

 public:
  // Room for `outlets` peaks; before the client is activated.
  void reserve(std::size_t outlets) {
    peaks_ = std::make_unique<std::atomic<float>[]>(outlets);
    for (std::size_t k = 0; k < outlets; ++k) peaks_[k].store(0, std::memory_order_relaxed);
    size_ = outlets;
  }
  bool on() const { return size_ > 0; }
  std::size_t size() const { return size_; }

  // Audio thread: the block's peak raises outlet k's. A lost race with
  // take() only lets the peak count in the next window too.
  void note(std::size_t k, const float* block, unsigned frames) {
    if (k >= size_) return;
    float peak = 0;
    for (unsigned s = 0; s < frames; ++s) peak = std::fmax(peak, std::fabs(block[s]));
    std::atomic<float>& at = peaks_[k];
    float seen = at.load(std::memory_order_relaxed);
    while (peak > seen && !at.compare_exchange_weak(seen, peak, std::memory_order_relaxed)) {
    }
  }

  // Message thread: the peak since the last take.
  float take(std::size_t k) { return k < size_ ? peaks_[k].exchange(0, std::memory_order_relaxed) : 0; }

 private:
  std::unique_ptr<std::atomic<float>[]> peaks_;
  std::size_t size_ = 0;
};

}  // namespace norvakit::live
