// The live host's OSC packet parser on any datagram: messages and nested
// bundles, whatever their sizes and type tags claim.
#include "live/osc.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<norvakit::live::OscMessage> out;
  norvakit::live::parse_packet(data, size, &out);
  for (const norvakit::live::OscMessage& m : out)
    for (const norvakit::live::OscArg& a : m.args)
      if (a.type == 's' && a.text.size() > size) __builtin_trap();
  return 0;
}
