// The control page's change parser on any body: whatever it accepts is a
// list message to an existing box and source, with finite coordinates.
// The same bytes as what a connection sent, to the page's door: a whole
// request is within the bounds and ends its headers, and what the door
// decides on a part of them stands whatever follows.
#include "live/change.h"
#include "live/page/door.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using norvakit::live::DoorLimits;
using norvakit::live::Framing;

void frame(std::string_view bytes, const DoorLimits& limits, std::size_t split) {
  const Framing whole = frame_request(bytes, limits);
  if (whole.kind == Framing::Refused) {
    if (whole.why.empty()) __builtin_trap();
    if (whole.status != 400 && whole.status != 411 && whole.status != 413 && whole.status != 431) __builtin_trap();
  }
  if (whole.kind == Framing::Whole) {
    if (whole.length > bytes.size() || whole.length > limits.header_bytes + limits.body_bytes) __builtin_trap();
    if (bytes.substr(0, whole.length).find("\r\n\r\n") == std::string_view::npos) __builtin_trap();
    const Framing again = frame_request(bytes.substr(0, whole.length), limits);
    if (again.kind != Framing::Whole || again.length != whole.length) __builtin_trap();
  }
  const Framing part = frame_request(bytes.substr(0, split), limits);
  if (part.kind == Framing::More) return;
  if (part.kind != whole.kind || part.status != whole.status || part.length != whole.length) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvakit::live;
  {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = size ? data[0] * size / 256 : 0;
    frame(bytes, DoorLimits{}, split);
    DoorLimits small;
    small.header_bytes = 48;
    small.header_lines = 3;
    small.body_bytes = 5;
    frame(bytes, small, split);
  }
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
