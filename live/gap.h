// The gap between two blocks, shared by the audio thread and the message
// thread without a lock: the message thread opens it (waiting for a block
// in progress to end), talks to the objects, and closes it; a block that
// is due meanwhile waits, on atomics only, until the gap closes.
#pragma once

#include <atomic>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace norvakit::live {

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

class Gap {
 public:
  // Message thread. Returns once no block runs; none starts until close().
  void open() {
    open_.store(true, std::memory_order_seq_cst);
    while (running_.load(std::memory_order_seq_cst)) std::this_thread::yield();
  }
  void close() { open_.store(false, std::memory_order_release); }
  bool is_open() const { return open_.load(std::memory_order_acquire); }

  // Audio thread, before a block: true once the block may run, false when
  // `give_up()` said the gap has lasted too long (the block then must not
  // touch the objects). Each side stores its flag before reading the
  // other's, both sequentially consistent: they cannot both go ahead.
  template <typename GiveUp>
  bool enter(GiveUp give_up) {
    for (;;) {
      running_.store(true, std::memory_order_seq_cst);
      if (!open_.load(std::memory_order_seq_cst)) return true;
      running_.store(false, std::memory_order_seq_cst);
      while (open_.load(std::memory_order_acquire)) {
        if (give_up()) return false;
        spin_pause();
      }
    }
  }
  // Audio thread, after a block that entered.
  void leave() { running_.store(false, std::memory_order_seq_cst); }

 private:
  alignas(64) std::atomic<bool> open_{false};
  alignas(64) std::atomic<bool> running_{false};
};

// Opens a gap for the scope of a batch.
class GapScope {
 public:
  explicit GapScope(Gap& gap) : gap_(gap) { gap_.open(); }
  ~GapScope() { gap_.close(); }
  GapScope(const GapScope&) = delete;
  GapScope& operator=(const GapScope&) = delete;

 private:
  Gap& gap_;
};

}  // namespace norvakit::live
