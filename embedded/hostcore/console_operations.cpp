// The console operations: each formats one line and hands it to the
// adapter, with the sending object when there is one.
#include "embedded/hostcore/hostcore.h"
#include "embedded/hostcore/hostcore_internal.h"

#include <cstdarg>
#include <cstdio>

namespace embedded {

std::string vformat(const char* fmt, va_list ap) {
  if (!fmt) return {};
  va_list copy;
  // Measuring consumes the list it reads, so it runs on a copy and ap remains usable for the
  // second pass.
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // An empty result and a formatting failure both end as an empty text; the line itself is still
  // sent.
  if (n <= 0) return {};
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(s.data(), s.size(), fmt, ap);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

void console_write(ConsoleLine::Kind kind, const t_object* sender, std::string text) {
  ConsoleLine line;
  line.kind = kind;
  if (sender && sender->o_class) {
    line.has_sender = true;
    line.sender = class_name_of(sender->o_class);
  }
  line.text = std::move(text);
  // The record is passed independently of the name: a sender without a class gives a line with no
  // sender name but still hands over its o_host. A null sender gives neither.
  console_emit(line, sender ? static_cast<const Instance*>(sender->o_host) : nullptr);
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
  // With no object, has_sender stays false and the adapter receives a null sender.
  embedded::console_write(ConsoleLine::Post, nullptr, embedded::vformat(fmt, ap));
  va_end(ap);
}
