#include "measurement.h"

#include "macroman.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace norvakit {
namespace {

// The family's classes whose creation arguments set a count: the argument
// (from 0) that gives the loudspeakers, one outlet each, and the one that
// gives the sources, each an inlet after the message inlet.
struct CountArguments {
  const char* class_name;
  int outlets, sources;
};
// -1 marks a count that no argument sets. With "poly.halmo~ 2 8", argument 1 is held against the
// outlets (8) and argument 0 against the sources (2).
constexpr CountArguments COUNTED[] = {{"orvel~", 0, -1}, {"halmo~", 0, -1}, {"poly.halmo~", 1, 0}};


bool is_poly(const embedded::Instance& o) { return o.class_name == "poly.halmo~"; }
bool is_cube(const embedded::Instance& o) { return o.class_name == "octel~"; }

// Nine significant digits are enough to give back any float exactly. A whole number gets a
// trailing point, 1 becoming "1.", so that it is read as a float and not as an integer.
std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", v);
  std::string s = text;
  if (s.find_first_of(".e") == std::string::npos) s += ".";
  return s;
}

// Dropping z loses nothing in measure(), which lifts points off the plane for a cube alone.
std::string point_message(const embedded::Instance& o, const Point& p) {
  if (is_cube(o)) return position_message(o, std::vector<double>{p.x, p.y, p.z});
  return position_message(o, std::vector<double>{p.x, p.y});
}

// Runs blocks until every outlet holds still over a whole block and since
// the block before: the glide has ended. Gives up after `seconds` of
// samples (an interpolation time set that long), clearing *settled.
std::vector<double> settle(embedded::Runtime& rt, int outlets, double seconds, bool* settled) {
  const int n = rt.block_size();
  // NAN equals nothing, so the first block can never count as still and at least two are run.
  std::vector<double> last(static_cast<std::size_t>(outlets), NAN);
  const long limit = rt.position() + static_cast<long>(embedded::sample_rate() * seconds);
  for (;;) {
    rt.run_block();
    bool still = true;
    for (int k = 0; k < outlets; ++k) {
      const double end = rt.outlet(k, n - 1);
      // Only the first and last samples of the block are compared, and exactly. An outlet that
      // gives NaN is never still and runs to the limit.
      still = still && end == rt.outlet(k, 0) && end == last[static_cast<std::size_t>(k)];
      last[static_cast<std::size_t>(k)] = end;
    }
    if (still) return last;
    if (rt.position() > limit) {
      *settled = false;
      // The latest values are returned all the same; the flag alone tells them from settled ones.
      return last;
    }
  }
}

// "hp n°3: 0.923880.x + 0.382683.y," from get_info, in either encoding.
std::vector<Speaker> reported_layout(embedded::Instance& o) {
  embedded::console_clear();
  std::vector<embedded::ConsoleLine> lines;
  embedded::console_set_listener([&lines](const embedded::ConsoleLine& l) { lines.push_back(l); });
  embedded::send(o, 0, "get_info");
  embedded::console_set_listener(nullptr);
  std::vector<Speaker> out;
  for (const embedded::ConsoleLine& l : lines) {
    const std::string text = console_utf8(l.text);
    for (std::size_t at = text.find("hp n\u00B0"); at != std::string::npos; at = text.find("hp n\u00B0", at + 1)) {
      const char* p = text.c_str() + at + std::strlen("hp n\u00B0");
      char* end = nullptr;
      const long k = std::strtol(p, &end, 10);
      if (end == p || *end != ':') continue;
      Speaker s;
      s.outlet = static_cast<int>(k) - 1;
      s.at.x = std::strtod(end + 1, &end);
      if (std::strncmp(end, ".x + ", 5) != 0) continue;
      s.at.y = std::strtod(end + 5, &end);
      if (s.outlet >= 0) out.push_back(s);
    }
  }
  return out;
}

// Where a box and its messages put poly.halmo~'s sources: read from the
// messages as the object reads them, for drawing only.
std::vector<Point> source_positions(const std::string& box, const std::vector<std::string>& sends) {
  const std::vector<t_atom> args = embedded::parse_atoms(box);
  int count = 1;
  bool polar = false;
  if (args.size() > 1 && args[1].a_type == A_LONG) count = std::clamp<int>(static_cast<int>(args[1].a_w.w_long), 1, 64);
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i].a_type == A_SYM) polar = args[i].a_w.w_sym->s_name[0] == 'p';
  std::vector<Point> at(static_cast<std::size_t>(count), Point{0, 1, 0});
  std::vector<double> teta(static_cast<std::size_t>(count), 90.0), dist(static_cast<std::size_t>(count), 1.0);
  auto value = [](const t_atom& a, double* v) {
    if (a.a_type == A_LONG) *v = static_cast<double>(a.a_w.w_long);
    else if (a.a_type == A_FLOAT) *v = a.a_w.w_float;
    else return false;
    return std::isfinite(*v);
  };
  for (const std::string& s : sends) {
    const embedded::Message m = embedded::parse_message(s);
    const std::string sel = m.selector ? m.selector->s_name : "";
    if (sel == "change_type" && !m.args.empty() && m.args[0].a_type == A_SYM) {
      const char c = m.args[0].a_w.w_sym->s_name[0];
      if (c == 'c' || c == 'p') polar = c == 'p';
    } else if (sel == "list" && m.args.size() >= 2 && m.args[0].a_type == A_LONG) {
      const long j = m.args[0].a_w.w_long;
      if (j < 1 || j > count) continue;
      const std::size_t i = static_cast<std::size_t>(j - 1);
      double a = 0, b = 0;
      const bool has_a = value(m.args[1], &a), has_b = m.args.size() > 2 && value(m.args[2], &b);
      if (polar) {
        if (has_a) dist[i] = a;
        if (has_b) teta[i] = b;
        at[i] = {dist[i] * std::cos(teta[i] * std::numbers::pi / 180), dist[i] * std::sin(teta[i] * std::numbers::pi / 180), 0};
      } else {
        if (has_a) at[i].x = a;
        if (has_b) at[i].y = b;
        dist[i] = std::hypot(at[i].x, at[i].y);
        teta[i] = std::atan2(at[i].y, at[i].x) * 180 / std::numbers::pi;
      }
    }
  }
  return at;
}

// Each loudspeaker where its outlet is loudest among the cube's corners.
std::vector<Speaker> cube_corners(embedded::Instance& object, GainReader& reader) {
  std::vector<Speaker> out;
  const double c = 1 / std::sqrt(3.0);
  for (int i = 0; i < 8; ++i) {
    const Point p{i & 1 ? c : -c, i & 2 ? c : -c, i & 4 ? c : -c};
    const std::vector<double> g = reader.at(point_message(object, p));
    const int k = static_cast<int>(std::max_element(g.begin(), g.end()) - g.begin());
    if (g[static_cast<std::size_t>(k)] > 0) out.push_back({k, p});
  }
  std::sort(out.begin(), out.end(), [](const Speaker& a, const Speaker& b) { return a.outlet < b.outlet; });
  return out;
}

}  // namespace

int source_inlet(const embedded::Instance& object) { return is_poly(object) ? 1 : 0; }

// For the poly class the leading 1 picks the first source, the one fed through inlet 1: {1, 0}
// gives "list 1 1. 0." there and "list 1. 0." elsewhere.
std::string position_message(const embedded::Instance& object, const std::vector<double>& coordinates) {
  std::string text = is_poly(object) ? "list 1" : "list";
  for (double v : coordinates) text += " " + number(v);
  return text;
}

// Must return true before at() is called. The reader keeps a pointer to the object, which
// therefore has to outlive it.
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

// The message goes to inlet 0 even where the signal enters at inlet 1. `settled` is only ever
// cleared here, so one position that ran out of patience leaves it false for those after it.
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
  if (is_poly(object)) m->sources = source_positions(box, sends);
  embedded::send(object, 0, "change_type c");

  GainReader reader;
  if (!reader.open(object, embedded::Chain::Bits64, error)) return false;
  m->speakers = m->cube ? cube_corners(object, reader) : reported_layout(object);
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

std::vector<Speaker> loudspeakers(embedded::Instance& object) {
  if (!is_cube(object)) return reported_layout(object);
  embedded::send(object, 0, "change_type c");
  GainReader reader;
  std::string ignored;
  if (!reader.open(object, embedded::Chain::Bits64, &ignored)) return {};
  return cube_corners(object, reader);
}

// Calls the object's dsp method with made-up signals and looks for each inlet's buffer address
// among the words it registers for its perform routine. An empty result means that this cannot be
// told, unlike a list of false.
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
  // Every inlet is declared connected, in case the method leaves out unconnected ones.
  std::vector<short> counts(nin, 1);
  embedded::Registered registered;
  if (!probe.dsp_setup || !embedded::call_dsp(probe, sp.data(), counts.data(), &registered) ||
      registered.perform32.empty())
    return {};
  std::vector<bool> read(nin, false);
  for (const embedded::Perform32& p : registered.perform32)
    for (t_int w : p.words) {
      // A routine handed a signal structure or the array of them can reach any buffer through it,
      // so the words no longer show which inlets it reads.
      for (std::size_t i = 0; i < signals.size(); ++i)
        if (w == reinterpret_cast<t_int>(&signals[i]) || w == reinterpret_cast<t_int>(sp.data())) return {};
      for (std::size_t i = 0; i < nin; ++i)
        if (w == reinterpret_cast<t_int>(memory[i].data())) read[i] = true;
    }
  return read;
}

std::vector<std::string> count_notes(const std::string& box, const embedded::Instance& object) {
  const std::vector<t_atom> atoms = embedded::parse_atoms(box);
  std::vector<std::string> notes;
  for (const CountArguments& c : COUNTED) {
    if (object.class_name != c.class_name) continue;
    auto check = [&](int argument, int made, const char* what) {
      // Atom 0 is the class name, so argument 0 is atom 1.
      const std::size_t at = static_cast<std::size_t>(argument) + 1;
      if (argument < 0 || at >= atoms.size()) return;  // the default, as asked
      const t_atom& a = atoms[at];
      const double asked = a.a_type == A_LONG    ? static_cast<double>(a.a_w.w_long)
                           : a.a_type == A_FLOAT ? static_cast<double>(a.a_w.w_float)
                                                 : NAN;
      // NAN differs from any count, so an argument that is not a number always gets a note.
      if (asked == static_cast<double>(made)) return;
      const std::string text = embedded::format_atoms({a});
      notes.push_back("\"" + box + "\" has " + std::to_string(made) + " " + what + (made == 1 ? "" : "s") +
                      (std::isnan(asked) ? ": \"" + text + "\" is not a count" : ", not " + text));
    };
    check(c.outlets, object.outlets, "outlet");
    check(c.sources, object.inlets - 1, "source");
  }
  return notes;
}

}  // namespace norvakit
