#include "engine/measurement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>

namespace norvakit::engine {
namespace {

// How the object says it is driven; a class without the inspection call
// is driven as one source on inlet 0, in the plane.
embedded::Inspection driven(embedded::Instance& o) { return embedded::inspect(o).value_or(embedded::Inspection{}); }
bool is_poly(embedded::Instance& o) { return driven(o).numbered_sources; }
bool is_cube(embedded::Instance& o) { return driven(o).height; }

std::string point_message(embedded::Instance& o, const Point& p) {
  if (is_cube(o)) return position_message(o, std::vector<double>{p.x, p.y, p.z});
  return position_message(o, std::vector<double>{p.x, p.y});
}

// Runs blocks until every outlet holds still over a whole block and since
// the block before: the glide has ended. Gives up after `seconds` of
// samples (an interpolation time set that long), clearing *settled.
std::vector<double> settle(embedded::Runtime& rt, int outlets, double seconds, bool* settled) {
  const int n = rt.block_size();
  std::vector<double> last(static_cast<std::size_t>(outlets), NAN);
  const long limit = rt.position() + static_cast<long>(embedded::sample_rate() * seconds);
  for (;;) {
    rt.run_block();
    bool still = true;
    for (int k = 0; k < outlets; ++k) {
      const double end = rt.outlet(k, n - 1);
      still = still && end == rt.outlet(k, 0) && end == last[static_cast<std::size_t>(k)];
      last[static_cast<std::size_t>(k)] = end;
    }
    if (still) return last;
    if (rt.position() > limit) {
      *settled = false;
      return last;
    }
  }
}

// The active loudspeakers as the object reports them through the
// inspection call, numbered as its outlets; none when its class has no such
// call.
std::vector<Speaker> reported_layout(embedded::Instance& o) {
  std::vector<Speaker> out;
  if (const std::optional<embedded::Inspection> info = embedded::inspect(o))
    for (std::size_t k = 0; k < info->speakers.size(); ++k)
      out.push_back({static_cast<int>(k), {info->speakers[k].x, info->speakers[k].y, info->speakers[k].z}});
  return out;
}

// Where the object has put its sources, as it reports them.
std::vector<Point> reported_sources(embedded::Instance& o) {
  std::vector<Point> out;
  if (const std::optional<embedded::Inspection> info = embedded::inspect(o))
    for (const embedded::Inspection::Point& p : info->sources) out.push_back({p.x, p.y, p.z});
  return out;
}

}  // namespace

int source_inlet(embedded::Instance& object) { return is_poly(object) ? 1 : 0; }

std::string position_message(embedded::Instance& object, const std::vector<double>& coordinates) {
  std::string text = is_poly(object) ? "list 1" : "list";
  for (double v : coordinates) text += " " + embedded::format_number(v);
  return text;
}

bool GainReader::open(embedded::Instance& object, embedded::Chain chain, std::string* error) {
  const int source = source_inlet(object);
  if (object.outlets < 1 || !object.dsp_setup || object.inlets <= source) {
    *error = object.class_name + " has no source inlet and signal outlets to measure";
    return false;
  }
  object_ = &object;
  runtime_ = std::make_unique<embedded::Runtime>(object);
  runtime_->set_chain(chain);
  runtime_->connect(source, embedded::constant(1.0));
  std::string why;
  if (!runtime_->compile(&why)) {
    *error = "cannot compile the chain: " + why;
    return false;
  }
  return true;
}

std::vector<double> GainReader::at(const std::string& message) {
  embedded::send(*object_, 0, message);
  return settle(*runtime_, object_->outlets, patience, &settled);
}

bool measure(embedded::Instance& object, const std::string& box, const std::vector<std::string>& sends,
             const std::vector<double>& distances, Measurement* m, std::string* error) {
  if (object.outlets < 1 || !object.dsp_setup || object.inlets <= source_inlet(object)) {
    *error = object.class_name + " has no source inlet and signal outlets to measure";
    return false;
  }
  m->box = box;
  m->outlets = object.outlets;
  m->cube = is_cube(object);
  m->distances = distances;
  m->measured_source = source_inlet(object);
  for (const std::string& s : sends) embedded::send(object, 0, s);
  if (is_poly(object)) m->sources = reported_sources(object);
  embedded::send(object, 0, "change_type c");

  GainReader reader;
  if (!reader.open(object, embedded::Chain::Bits64, error)) return false;
  m->speakers = reported_layout(object);
  // Every 2 degrees, or finer so that each gap between loudspeakers gets
  // at least 16 points.
  const int steps = std::max<int>(180, 16 * static_cast<int>(m->speakers.size()));
  for (int a = 0; a <= steps; ++a) m->angles.push_back(360.0 * a / steps);
  for (bool vertical : {false, true}) {
    if (vertical && !m->cube) break;
    for (double d : distances) {
      Measurement::Turn turn{d, vertical, {}};
      for (double deg : m->angles) {
        const double c = d * std::cos(deg * std::numbers::pi / 180), s = d * std::sin(deg * std::numbers::pi / 180);
        // Around: from +x towards +y. Through the zenith: from +y (front) towards +z (up).
        turn.gains.push_back(reader.at(point_message(object, vertical ? Point{0, c, s} : Point{c, s, 0})));
      }
      m->turns.push_back(std::move(turn));
    }
  }
  return true;
}

std::vector<Speaker> loudspeakers(embedded::Instance& object) { return reported_layout(object); }

embedded::Instance* create_object(const std::string& box, long sample_rate, std::string* error) {
  embedded::set_sample_rate(static_cast<double>(sample_rate));
  std::string why;
  embedded::Instance* object = embedded::create(box, &why);
  if (!object) *error = "cannot create \"" + box + "\": " + why;
  return object;
}

std::vector<bool> signal_inlets(embedded::Instance& probe) {
  const std::size_t nin = static_cast<std::size_t>(probe.inlets), nout = static_cast<std::size_t>(probe.outlets);
  std::vector<std::vector<float>> memory(nin + nout, std::vector<float>(64, 0.0f));
  std::vector<t_signal> signals(nin + nout);
  std::vector<t_signal*> sp;
  for (std::size_t i = 0; i < signals.size(); ++i) {
    signals[i].s_n = 64;
    signals[i].s_vec = memory[i].data();
    sp.push_back(&signals[i]);
  }
  std::vector<short> counts(nin, 1);
  embedded::Registered registered;
  if (!probe.dsp_setup || !embedded::call_dsp(probe, sp.data(), counts.data(), &registered) ||
      registered.perform32.empty())
    return {};
  std::vector<bool> read(nin, false);
  for (const embedded::Perform32& p : registered.perform32)
    for (t_int w : p.words) {
      for (std::size_t i = 0; i < signals.size(); ++i)
        if (w == reinterpret_cast<t_int>(&signals[i]) || w == reinterpret_cast<t_int>(sp.data())) return {};
      for (std::size_t i = 0; i < nin; ++i)
        if (w == reinterpret_cast<t_int>(memory[i].data())) read[i] = true;
    }
  return read;
}

std::vector<std::string> count_notes(const std::string& box, embedded::Instance& object) {
  const std::vector<t_atom> atoms = embedded::parse_atoms(box);
  std::vector<std::string> notes;
  // The arguments that set a count, as the object reports them (from 1,
  // 0 none): the loudspeakers, one outlet each, and the sources, each an
  // inlet after the message inlet.
  if (const std::optional<embedded::Inspection> c = embedded::inspect(object)) {
    auto check = [&](int argument, int made, const char* what) {
      const std::size_t at = static_cast<std::size_t>(argument);
      if (argument < 1 || at >= atoms.size()) return;  // the default, as asked
      const t_atom& a = atoms[at];
      const double asked = a.a_type == A_LONG    ? static_cast<double>(a.a_w.w_long)
                           : a.a_type == A_FLOAT ? static_cast<double>(a.a_w.w_float)
                                                 : NAN;
      if (asked == static_cast<double>(made)) return;
      const std::string text = embedded::format_atoms({a});
      notes.push_back("\"" + box + "\" has " + std::to_string(made) + " " + what + (made == 1 ? "" : "s") +
                      (std::isnan(asked) ? ": \"" + text + "\" is not a count" : ", not " + text));
    };
    check(c->hp_argument, object.outlets, "outlet");
    check(c->sources_argument, object.inlets - 1, "source");
  }
  return notes;
}

}  // namespace norvakit::engine
