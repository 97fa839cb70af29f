#include "live/terminal.h"

#include "embedded/console_text/macroman.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace norvakit::live {
namespace {

// The kind of a console line: its sender and its text with every run of
// digits (and the sign, point or exponent around them) taken as one mark.
std::string kind_of(const embedded::ConsoleLine& line) {
  std::string kind = line.sender + ":";
  bool in_number = false;
  for (std::size_t i = 0; i < line.text.size() && kind.size() < 200; ++i) {
    const char c = line.text[i];
    const bool digit = c >= '0' && c <= '9';
    if (digit || (in_number && (c == '.' || c == 'e' || c == '-' || c == '+'))) {
      if (!in_number) kind += '#';
      in_number = true;
      continue;
    }
    in_number = false;
    kind += c;
  }
  return kind;
}

thread_local const std::string* cause = nullptr;

long long now_second() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string printable(std::string_view text, std::size_t most) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  const std::size_t n = std::min(text.size(), most);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') out += "\\\\";
    else if (c >= 0x20 && c < 0x7f) out += char(c);
    else out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
  }
  if (text.size() > most) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string counted(long long n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

Terminal::Cause::Cause(std::string what) : what_(std::move(what)), outer_(cause) { cause = &what_; }
Terminal::Cause::~Cause() { cause = outer_; }

void Terminal::say(std::string line) {
  if (line.size() > kLine) line = line.substr(0, kLine - 3) + "...";
  std::lock_guard<std::mutex> lock(mutex_);
  if (lines_.size() >= kQueued) {
    ++dropped_;
    return;
  }
  lines_.push_back(std::move(line) + "\n");
}

void Terminal::object_line(const embedded::ConsoleLine& line) {
  if (line.kind != embedded::ConsoleLine::Error && !posts_) return;
  const std::string kind = kind_of(line);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const long long second = now_second();
    if (second != second_) said_.clear(), second_ = second;
    auto at = said_.find(kind);
    if (at != said_.end() || said_.size() >= kKinds) {
      ++held_back_;
      return;
    }
    said_.emplace(kind, 0);
  }
  say((cause ? *cause + ": " : std::string()) + printable(console_line_text(line), kLine - 64));
}

void Terminal::status(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = std::move(line);
}

long long Terminal::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

long long Terminal::held_back() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_back_;
}

// One write when the reader has room now. A line (at most kLine bytes, less
// than a pipe's atomic write) goes whole into a pipe that polls writable; a
// terminal may take part of it, and the rest goes first next time.
bool Terminal::write_now(const std::string& bytes) {
  pollfd p{fd_, POLLOUT, 0};
  if (poll(&p, 1, 0) != 1) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;  // no reader: the line is lost
  if (!(p.revents & POLLOUT)) return false;
  const ssize_t n = write(fd_, bytes.data(), bytes.size());
  if (n < 0) return errno != EAGAIN && errno != EINTR;  // a reader gone: the line is lost
  if (std::size_t(n) < bytes.size()) partial_ = bytes.substr(std::size_t(n));
  return true;
}

// Lines the reader does not take now wait (up to kQueued) for the next
// flush; the lock is held only over writes that cannot block.
void Terminal::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!partial_.empty()) {
    std::string rest;
    rest.swap(partial_);
    if (!write_now(rest)) partial_.swap(rest);
  }
  while (partial_.empty() && !lines_.empty() && write_now(lines_.front())) lines_.pop_front();
  if (partial_.empty() && lines_.empty() && !status_.empty() && write_now(status_)) status_.clear();
}

void Terminal::drain(std::chrono::milliseconds most) {
  const auto until = std::chrono::steady_clock::now() + most;
  for (;;) {
    flush();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (lines_.empty() && partial_.empty()) return;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    pollfd p{fd_, POLLOUT, 0};
    poll(&p, 1, 20);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  dropped_ += (long long)lines_.size();
  lines_.clear();
}

}  // namespace norvakit::live
