// The console: every line a plug-in or the host writes, in order.
#include "core.h"
#include "internal.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace embedded {
namespace {

std::mutex console_mutex;
// Built on first use, so a line written while other static objects are still being constructed
// finds a working list.
std::vector<ConsoleLine>& lines() {
  static std::vector<ConsoleLine> all;
  return all;
}
std::function<void(const ConsoleLine&)>& listener() {
  static std::function<void(const ConsoleLine&)> f;
  return f;
}

}  // namespace

std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  // The measuring pass uses up its argument list, so it gets a copy and ap stays fresh for the
  // pass that writes.
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return {};
  // One more than the length, because vsnprintf also writes a terminator: "abc" gives n = 3 and a
  // buffer of 4, cut back to 3 below.
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(s.data(), s.size(), fmt, ap);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

std::vector<ConsoleLine>* console_copy = nullptr;

void console_write(ConsoleLine::Kind kind, const t_object* sender, std::string text) {
  ConsoleLine line;
  line.kind = kind;
  if (sender && sender->o_class) {
    line.has_sender = true;
    line.sender = class_name_of(sender->o_class);
  }
  line.text = std::move(text);
  std::function<void(const ConsoleLine&)> f;
  {
    std::lock_guard<std::mutex> lock(console_mutex);
    lines().push_back(line);
    if (console_copy) console_copy->push_back(line);
    f = listener();
  }
  // Called on a copy and after the lock is released, so a listener may itself write to or read the
  // console; under the lock that would deadlock, as the mutex is not recursive.
  if (f) f(line);
}

std::vector<ConsoleLine> console_lines() {
  // The lock covers the copying, so the caller gets a snapshot that later lines don't disturb.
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

}  // namespace embedded

using embedded::ConsoleLine;

extern "C" void object_error(t_object* x, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  embedded::console_write(ConsoleLine::Error, x, embedded::vformat(fmt, ap));
  va_end(ap);
}

extern "C" void object_post(t_object* x, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  embedded::console_write(ConsoleLine::Post, x, embedded::vformat(fmt, ap));
  va_end(ap);
}

extern "C" void post(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  embedded::console_write(ConsoleLine::Post, nullptr, embedded::vformat(fmt, ap));
  va_end(ap);
}
