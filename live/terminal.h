// What the live host says on its terminal while it runs: its own lines and
// the objects' console lines, queued by whoever says them and written by
// the message thread outside the gap, never blocking. A reader that does
// not keep up (a pipe nobody reads) loses lines, counted; it never holds
// the message thread, and so never the audio.
#pragma once

#include "embedded/hostcore/hostcore.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace norvakit::live {

// Text from outside made fit for a terminal: printable ASCII kept, a
// backslash doubled, any other byte as \xHH; cut after `most` bytes of the
// text with "...(N bytes)" saying how long it was.
std::string printable(std::string_view text, std::size_t most = 120);

// "1 request", "2 requests": a count and its noun.
std::string counted(long long n, std::string_view one, std::string_view many);

class Terminal {
 public:
  // While one lives, the objects' console lines said on this thread start
  // with `what` (the box and the message that made them); their kind, and
  // so the once-a-second rule, stays that of the line alone.
  class Cause {
   public:
    explicit Cause(std::string what);
    ~Cause();
    Cause(const Cause&) = delete;
    Cause& operator=(const Cause&) = delete;

   private:
    std::string what_;
    const std::string* outer_;
  };

  // Lines go to `fd`; the objects' posts (not their errors) only when
  // `posts`.
  explicit Terminal(int fd, bool posts = false) : fd_(fd), posts_(posts) {}
  // What still waits gets a moment (a run that failed early says why).
  ~Terminal() { drain(std::chrono::milliseconds(200)); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Any thread: a line (without its newline) for the next flush(). Past
  // kQueued lines waiting, it is dropped and counted.
  void say(std::string line);
  // Any thread: an object's console line. Lines that differ only in their
  // numbers are one kind, said once a second at most; the rest counted.
  void object_line(const embedded::ConsoleLine& line);
  // The status line, rewritten in place: only the latest one waits, and
  // it is written once no other line waits.
  void status(std::string line);
  // Message thread, outside the gap: writes what the reader takes now.
  void flush();
  // Flushes until nothing waits or `most` has passed; for the end of a run.
  void drain(std::chrono::milliseconds most);
  // Lines not written because the reader was slow; lines held back
  // because their kind had been said that second.
  long long dropped() const;
  long long held_back() const;

  static constexpr std::size_t kQueued = 256;  // lines waiting for the reader
  static constexpr std::size_t kLine = 1024;   // bytes of one line at most
  static constexpr std::size_t kKinds = 256;   // kinds remembered per second

 private:
  bool write_now(const std::string& bytes);

  int fd_;
  bool posts_;
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  std::string status_;
  std::string partial_;  // the rest of a line the reader took in part
  std::unordered_map<std::string, long long> said_;  // kind: lines held back this second
  long long second_ = -1;
  long long dropped_ = 0, held_back_ = 0;
};

}  // namespace norvakit::live
