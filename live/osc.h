// OSC packets from a UDP datagram: messages and bundles, parsed with
// liblo's message API, bundles flattened in order with their time tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace norvakit::live {

struct OscArg {
  char type = 'f';   // 'i' integer, 'f' real, 's' text
  double number = 0;
  long long integer = 0;
  std::string text;
};

struct OscMessage {
  std::string path;
  std::vector<OscArg> args;
  uint64_t timetag = 1;  // OSC's "immediately" unless in a bundle
  bool wrong_type = false;  // an argument of a type we do not take (blob, MIDI, ...)
  std::string bad_types;    // the type tags, when wrong_type
};

// Appends the messages of one datagram to out. False for a packet that is
// not OSC (bad sizes, no path, bad type tags); messages before the fault
// are kept. At most `limit` messages are appended, bundles included; the
// rest of the packet is still walked, and *beyond (when given) counts the
// messages left out.
bool parse_packet(const void* data, std::size_t size, std::vector<OscMessage>* out,
                  std::size_t limit = std::size_t(-1), std::size_t* beyond = nullptr);

// Where a message with this time tag goes, seen at NTP time `now`: Now
// (immediately, in the past, or more than a day ahead, taken as a clock
// error), TooFar (more than `horizon` seconds ahead) or Later, *ahead
// seconds from now. A message without a tag is meant `untagged` seconds
// after it came.
enum class Due { Now, Later, TooFar };
Due due(uint64_t timetag, uint64_t now, double untagged, double horizon, double* ahead);

}  // namespace norvakit::live
