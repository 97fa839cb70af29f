#include "lv2/ports.h"

#include "embedded/loader/loader.h"

#include <cmath>

namespace norvakit::lv2 {
namespace {

// Positions reach every loudspeaker of any ring well inside these; a source
// further out is the same as one at the edge, 1/distance quieter.
constexpr float kReach = 10.0f;
constexpr float kMinSpread = 0.01f;  // the smallest disc radius and offset
constexpr float kLongestGlide = 1000;  // ms: the longest interpolation time offered

float rounded(double v) { return static_cast<float>(std::round(v * 1e6) / 1e6); }
double degrees(double radians) { return radians * 180.0 / M_PI; }

Port audio(Port::Kind kind, Port::Role role, int index, const std::string& stem, bool numbered,
           std::string comment) {
  Port p;
  p.kind = kind;
  p.role = role;
  p.inlet = index;
  const std::string n = std::to_string(kind == Port::AudioIn ? index : index + 1);
  p.symbol = numbered ? stem + "_" + n : stem;
  p.name = numbered ? stem + "-" + n : stem;
  p.comment = std::move(comment);
  return p;
}

Port control(Port::Role role, std::string symbol, std::string name, float lo, float hi, float value) {
  Port p;
  p.role = role;
  p.symbol = std::move(symbol);
  p.name = std::move(name);
  p.minimum = lo;
  p.maximum = hi;
  p.value = value < lo ? lo : value > hi ? hi : value;
  return p;
}

// One coordinate port: which type uses it as which coordinate.
struct CoordinateKind {
  const char* symbol;
  float lo, hi;
  bool degrees;
  int component[kTypes];  // polar, cartesian, spherical
};

// The coordinates of a plane position: cartesian x y, polar distance angle.
const CoordinateKind kPlane[] = {
    {"x", -kReach, kReach, false, {-1, 0, -1}},
    {"y", -kReach, kReach, false, {-1, 1, -1}},
    {"distance", 0, kReach, false, {0, -1, -1}},
    {"angle", -360, 360, true, {1, -1, -1}},
};
// In space: cartesian x y z, polar (cylindrical) distance azimuth z,
// spherical distance azimuth zenith.
const CoordinateKind kSpace[] = {
    {"x", -kReach, kReach, false, {-1, 0, -1}},
    {"y", -kReach, kReach, false, {-1, 1, -1}},
    {"z", -kReach, kReach, false, {2, 2, -1}},
    {"distance", 0, kReach, false, {0, -1, 0}},
    {"azimuth", -360, 360, true, {1, -1, 1}},
    {"zenith", 0, 180, true, {-1, -1, 2}},
};

// Where a new object puts its source, as each coordinate port reads it.
float start_value(const std::string& symbol, const embedded::Inspection::Point& at) {
  const double plane = std::hypot(at.x, at.y), space = std::sqrt(at.x * at.x + at.y * at.y + at.z * at.z);
  if (symbol == "x") return rounded(at.x);
  if (symbol == "y") return rounded(at.y);
  if (symbol == "z") return rounded(at.z);
  if (symbol == "distance") return rounded(plane);
  if (symbol == "angle" || symbol == "azimuth") return rounded(degrees(std::atan2(at.y, at.x)));
  return rounded(space > 0 ? degrees(std::acos(at.z / space)) : 90.0);  // zenith
}

void add_coordinates(Layout& out, const embedded::Inspection& info) {
  const CoordinateKind* kinds = out.dimensions == 3 ? kSpace : kPlane;
  const int count = out.dimensions == 3 ? 6 : 4;
  const bool numbered = out.positions == Positions::Lists;
  for (int s = 0; s < out.sources; ++s) {
    const embedded::Inspection::Point at =
        s < static_cast<int>(info.sources.size()) ? info.sources[std::size_t(s)] : embedded::Inspection::Point{};
    for (int k = 0; k < count; ++k) {
      const CoordinateKind& c = kinds[k];
      const std::string n = std::to_string(s + 1);
      Port p = control(Port::Coordinate, numbered ? std::string(c.symbol) + "_" + n : c.symbol,
                       numbered ? std::string(c.symbol) + " " + n : c.symbol, c.lo, c.hi, start_value(c.symbol, at));
      p.source = s;
      if (c.degrees) p.unit = "degree";
      for (int t = 0; t < kTypes; ++t) p.component[t] = c.component[t];
      out.ports.push_back(p);
    }
  }
}

}  // namespace

Layout layout_of(const Variant& variant, embedded::Instance& object, int fewest) {
  Layout out;
  out.positions = variant.positions;
  const std::optional<embedded::Inspection> found = embedded::inspect(object);
  const embedded::Inspection info = found ? *found : embedded::Inspection{};
  if (variant.positions == Positions::Lists) {
    out.sources = object.inlets - 1;
    for (int s = 1; s < object.inlets; ++s)
      out.ports.push_back(audio(Port::AudioIn, Port::Source, s, "source", true,
                                embedded::assist(object, ASSIST_INLET, s)));
  } else {
    out.dimensions = object.inlets - 1 >= 3 ? 3 : 2;
    out.ports.push_back(audio(Port::AudioIn, Port::Source, 0, "source", false,
                              embedded::assist(object, ASSIST_INLET, 0)));
    // Named by the coordinates of a new object's type, as live names them.
    static const char* const names[] = {"x", "y", "z"};
    for (int i = 1; variant.signals && i < object.inlets && i <= 3; ++i) {
      Port cv = audio(Port::CvIn, Port::Signal, i, names[i - 1], false, embedded::assist(object, ASSIST_INLET, i));
      cv.symbol += "_signal";
      cv.name += " signal";
      out.ports.push_back(cv);
    }
  }
  for (int k = 0; k < object.outlets; ++k)
    out.ports.push_back(audio(Port::AudioOut, Port::Speaker, k, "speaker", true,
                              embedded::assist(object, ASSIST_OUTLET, k)));

  Port type = control(Port::Type, "type", "coordinate type", 0, out.dimensions == 3 ? 2 : 1,
                      float(info.coordinates));
  type.integer = true;
  type.choices = {{kPolar, "polar"}, {kCartesian, "cartesian"}};
  if (out.dimensions == 3) type.choices.emplace_back(kSpherical, "spherical");
  out.ports.push_back(type);
  add_coordinates(out, info);

  if (embedded::responds_to(object, "set_disc"))
    out.ports.push_back(control(Port::Disc, "disc", "disc radius", kMinSpread, kReach, float(info.disc_radius)));
  if (embedded::responds_to(object, "set_offset"))
    out.ports.push_back(control(Port::Offset, "offset", "offset", kMinSpread, kReach, float(info.offset)));
  if (fewest > 0 && fewest <= object.outlets) {
    Port n = control(Port::Speakers, "speakers", "active loudspeakers", float(fewest), float(object.outlets),
                     float(info.speakers.size()));
    n.integer = true;
    out.ports.push_back(n);
  }
  // Only objects with position inlets have signals to mute. Muted by
  // default: hosts that give every CV port a buffer (JACK hosts, DAWs)
  // would otherwise put the source where silent signals say, at the
  // centre, and the controls would move nothing.
  if (variant.positions == Positions::Inlets && variant.signals && embedded::responds_to(object, "mute_sig")) {
    Port m = control(Port::Mute, "mute_signals", "position signals off", 0, 1, 1);
    m.integer = m.toggle = true;
    out.ports.push_back(m);
  }
  // A creation argument: a change makes the object again (on the worker).
  Port time = control(Port::Time, "interpolation", "interpolation time", 0, kLongestGlide,
                      float(std::lround(info.interpolation * 1000.0 / embedded::sample_rate())));
  time.integer = true;
  time.unit = "ms";
  out.ports.push_back(time);
  // The 32-bit chain by default: it runs on the host's floats as they
  // come, where the 64-bit chain widens and rounds every sample.
  Port bits = control(Port::Bits, "chain", "chain", 32, 64, 32);
  bits.integer = true;
  bits.choices = {{32, "32-bit"}, {64, "64-bit"}};
  out.ports.push_back(bits);
  // An object that takes placement messages gets its layouts on an atom
  // port, as patch:Set messages.
  bool places = false;
  for (const char* s : kPlacements) places = places || embedded::responds_to(object, s);
  if (places) {
    Port atoms;
    atoms.kind = Port::AtomIn;
    atoms.role = Port::Layouts;
    atoms.symbol = atoms.name = "control";
    atoms.comment = "patch:Set of the loudspeaker layout";
    out.ports.push_back(atoms);
  }
  return out;
}

int fewest_speakers(const std::string& box) {
  embedded::ConsoleCapture quiet([](const embedded::ConsoleLine&) { return true; });
  std::string why;
  embedded::Instance* probe = embedded::create(box, &why);
  if (!probe) return 0;
  int fewest = 0;
  if (embedded::responds_to(*probe, "set_nb_hp"))
    for (int n = 1; n <= probe->outlets && fewest == 0; ++n) {
      embedded::send(*probe, 0, embedded::make_message("set_nb_hp", {embedded::make_long(n)}));
      const std::optional<embedded::Inspection> info = embedded::inspect(*probe);
      if (info && static_cast<int>(info->speakers.size()) == n) fewest = n;
    }
  embedded::destroy(probe);
  return fewest;
}

bool port_value(const Port& port, float host_value, float* value) {
  if (!std::isfinite(host_value)) return false;
  float v = host_value < port.minimum ? port.minimum : host_value > port.maximum ? port.maximum : host_value;
  if (port.integer) v = std::round(v);
  *value = v;
  return true;
}

}  // namespace norvakit::lv2
