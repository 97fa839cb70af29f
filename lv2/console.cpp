// The objects' console lines to the host's log. The embedded host's console
// is process-wide, so one capture takes every line and hands it to the log
// of the newest instance: all instances in one host share the host's log.
#include "lv2/plugin.h"

#include "embedded/loader/loader.h"

#include <algorithm>
#include <memory>

namespace norvakit::lv2 {
namespace {

std::mutex listeners_mutex;
std::vector<Plugin*>& listeners() {
  static std::vector<Plugin*> all;
  return all;
}

void to_log(const embedded::ConsoleLine& line) {
  std::lock_guard<std::mutex> lock(listeners_mutex);
  LV2_Log_Logger* logger = listeners().empty() ? nullptr : &listeners().back()->logger;
  LV2_Log_Logger none{};
  if (!logger) logger = &none;  // the logger's own fallback: standard error
  const char* sender = line.has_sender ? line.sender.c_str() : "";
  const char* colon = line.has_sender ? ": " : "";
  if (line.kind == embedded::ConsoleLine::Error) lv2_log_error(logger, "%s%s%s\n", sender, colon, line.text.c_str());
  else lv2_log_note(logger, "%s%s%s\n", sender, colon, line.text.c_str());
}

}  // namespace

std::mutex& process_lock() {
  static std::mutex m;
  return m;
}

void listen_console(Plugin& p) {
  static const std::unique_ptr<embedded::ConsoleCapture> capture =
      std::make_unique<embedded::ConsoleCapture>([](const embedded::ConsoleLine& line) {
        to_log(line);
        return true;
      });
  std::lock_guard<std::mutex> lock(listeners_mutex);
  listeners().push_back(&p);
}

void stop_listening(Plugin& p) {
  std::lock_guard<std::mutex> lock(listeners_mutex);
  auto& all = listeners();
  all.erase(std::remove(all.begin(), all.end(), &p), all.end());
}

}  // namespace norvakit::lv2
