// The control page's change parser on any body: whatever it accepts is a
// list message to an existing box and source, with finite coordinates.
#include "live/change.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvakit::live;
  static const std::vector<int> sources{0, 4};  // an orvel~, a poly.halmo~ of 4
  OscMessage m;
  std::string why;
  if (!parse_change(std::string_view(reinterpret_cast<const char*>(data), size), sources, &m, &why)) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  const bool poly = m.path == "/norvakit/2/list";
  if (!poly && m.path != "/norvakit/1/list") __builtin_trap();
  std::size_t first = 0;
  if (poly) {
    if (m.args.empty() || m.args[0].type != 'i' || m.args[0].integer < 1 || m.args[0].integer > 4) __builtin_trap();
    first = 1;
  }
  const std::size_t n = m.args.size() - first;
  if (n < 2 || n > 3) __builtin_trap();
  for (std::size_t i = first; i < m.args.size(); ++i)
    if (m.args[i].type != 'f' || !std::isfinite(m.args[i].number) || std::fabs(m.args[i].number) > 1e4) __builtin_trap();
  return 0;
}
