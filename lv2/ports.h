// The ports of one plug-in, read from the object it creates: its inlets,
// outlets and help texts, its messages and its inspection record. The
// bundle's descriptions and the adapter both build the list here, so a
// port's index, range and default are the same in the Turtle and at run
// time.
#pragma once

#include "embedded/hostcore/hostcore.h"
#include "lv2/family.h"

#include <string>
#include <utility>
#include <vector>

namespace norvakit::lv2 {

// The property that patch:Set messages and the saved state carry the
// loudspeaker layout in: a string holding one placement message
// ("a_setpos 90 135 180 ...").
inline constexpr const char* kLayoutUri = "urn:norvakit:layout";
// The placement messages, of which an object takes those it answers.
inline constexpr const char* kPlacements[] = {"a_setpos", "xy_setpos", "ra_setpos"};

// Coordinate types as the objects number them.
enum { kPolar = 0, kCartesian = 1, kSpherical = 2, kTypes = 3 };

struct Port {
  enum Kind { AudioIn, AudioOut, Control, CvIn, AtomIn };
  enum Role {
    Source,      // an audio inlet
    Signal,      // a position inlet's signal (CV)
    Speaker,     // an audio outlet
    Type,        // change_type
    Coordinate,  // one coordinate of one source
    Disc,        // set_disc
    Offset,      // set_offset
    Speakers,    // set_nb_hp
    Mute,        // mute_sig
    Time,        // the interpolation time, a creation argument
    Bits,        // the chain the object runs: 32 or 64 bits
    Layouts,     // patch:Set of the loudspeaker layout (an atom port)
  };
  Kind kind = Control;
  Role role = Type;
  std::string symbol, name, comment;
  int inlet = 0;   // Source, Signal: the inlet; Speaker: the outlet
  int source = 0;  // Coordinate: which source, from 0
  // Coordinate: which coordinate this port is under each type (-1: none).
  int component[kTypes] = {-1, -1, -1};
  float minimum = 0, maximum = 1, value = 0;  // value: the default
  bool integer = false, toggle = false;
  const char* unit = nullptr;  // in LV2's units vocabulary: "degree", "ms"
  std::vector<std::pair<int, std::string>> choices;  // an enumeration's values
};

struct Layout {
  std::vector<Port> ports;
  int sources = 1;
  int dimensions = 2;  // coordinates of a position
  Positions positions = Positions::Inlets;
};

// The ports of a plug-in whose object is `object`, made from `variant`'s box
// and untouched since. `fewest` is the smallest loudspeaker count the object
// takes (fewest_speakers). Message thread.
Layout layout_of(const Variant& variant, embedded::Instance& object, int fewest);

// The smallest loudspeaker count that "set_nb_hp" gives a new object of this
// box, found by asking one (its refusals are not shown); 0 when the class
// has no such message or the box cannot be created. Message thread.
int fewest_speakers(const std::string& box);

// The value a control port takes for a host's value: clamped to the port's
// range, whole for an integer port. False for a non-finite value, which
// changes nothing.
bool port_value(const Port& port, float host_value, float* value);

}  // namespace norvakit::lv2
