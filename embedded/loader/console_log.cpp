// The embedded host's console: every line a plug-in or the host writes, kept
// in order for the caller, and passed to a listener.
#include "embedded/loader/loader.h"
#include "embedded/loader/loader_internal.h"

#include <mutex>

namespace embedded {
namespace {

std::mutex console_mutex;
std::vector<ConsoleLine>& lines() {
  static std::vector<ConsoleLine> all;
  return all;
}
std::function<void(const ConsoleLine&)>& listener() {
  static std::function<void(const ConsoleLine&)> f;
  return f;
}

std::function<bool(const ConsoleLine&)>* capture = nullptr;  // the live ConsoleCapture's

}  // namespace

std::vector<ConsoleLine>* console_copy = nullptr;

void console_emit(const ConsoleLine& line, const Instance*) {
  std::function<void(const ConsoleLine&)> f;
  std::function<bool(const ConsoleLine&)> take;
  {
    std::lock_guard<std::mutex> lock(console_mutex);
    if (capture) take = *capture;
  }
  // Called outside the lock, as the listener is.
  if (take && take(line)) return;
  {
    std::lock_guard<std::mutex> lock(console_mutex);
    lines().push_back(line);
    if (console_copy) console_copy->push_back(line);
    f = listener();
  }
  if (f) f(line);
}

std::vector<ConsoleLine> console_lines() {
  std::lock_guard<std::mutex> lock(console_mutex);
  return lines();
}

void console_clear() {
  std::lock_guard<std::mutex> lock(console_mutex);
  lines().clear();
}

void console_set_listener(std::function<void(const ConsoleLine&)> f) {
  std::lock_guard<std::mutex> lock(console_mutex);
  listener() = std::move(f);
}

ConsoleCapture::ConsoleCapture(std::function<bool(const ConsoleLine&)> take) : take_(std::move(take)) {
  std::lock_guard<std::mutex> lock(console_mutex);
  outer_ = capture;
  capture = &take_;
}

ConsoleCapture::~ConsoleCapture() {
  std::lock_guard<std::mutex> lock(console_mutex);
  capture = outer_;
}

}  // namespace embedded
