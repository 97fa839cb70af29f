// The live host's OSC packet parser on any datagram: messages and nested
// bundles, whatever their sizes and type tags claim; a bound on the
// messages taken from one packet; and where each time tag sends its
// message (now, later, or dropped past the horizon).
#include "live/osc.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvakit::live;
  std::vector<OscMessage> all;
  const bool ok = parse_packet(data, size, &all);
  for (const OscMessage& m : all)
    for (const OscArg& a : m.args)
      if (a.type == 's' && a.text.size() > size) __builtin_trap();
  // The same packet under a bound: what it keeps is the start of the
  // whole, and what it leaves out is counted. Messages past the bound are
  // counted unread, so only they may hide a fault.
  const std::size_t limit = size ? data[0] % 40 : 0;
  std::vector<OscMessage> some;
  std::size_t beyond = 0;
  const bool same = parse_packet(data, size, &some, limit, &beyond);
  if ((ok && !same) || (!ok && same && beyond == 0) || some.size() > limit) __builtin_trap();
  if (ok && some.size() + beyond != all.size()) __builtin_trap();
  for (std::size_t i = 0; i < some.size(); ++i)
    if (some[i].path != all[i].path || some[i].timetag != all[i].timetag) __builtin_trap();
  // A clock read from the packet's last bytes: a message waits only for
  // a time within the horizon.
  uint64_t now = 0;
  if (size >= 8) std::memcpy(&now, data + size - 8, 8);
  for (const OscMessage& m : all) {
    double ahead = -1;
    const Due d = due(m.timetag, now, 0, 60, &ahead);
    if (d == Due::Later && !(ahead > 0 && ahead <= 60)) __builtin_trap();
    if (d == Due::TooFar && !(ahead > 60)) __builtin_trap();
  }
  return 0;
}
