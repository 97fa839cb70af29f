#include "cli/commands/commands.h"

#include "cli/commands/command.h"
#include "engine/measurement.h"
#include "engine/render.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace norvakit {

using namespace norvakit::engine;
namespace {

constexpr double MAX_GLIDE_SECONDS = 600;

// The numbers of one position, separated by spaces or commas.
bool parse_position(const std::string& text, std::vector<double>* out, std::string* error) {
  out->clear();
  std::size_t at = 0;
  for (;;) {
    // Skips a whole run of separators, so "1, 90" gives two numbers and no empty one between them.
    at = text.find_first_not_of(" \t,", at);
    if (at == std::string::npos) break;
    // The last token has no separator after it and the search gives npos, which min turns into the
    // text's length: in "1 90" the tokens span 0 to 1 and 2 to 4.
    const std::size_t end = std::min(text.find_first_of(" \t,", at), text.size());
    const std::string token = text.substr(at, end - at);
    char* stop = nullptr;
    const double v = std::strtod(token.c_str(), &stop);
    // The token is never empty, so a stop at its end means that all of it was read. "90x" stops at
    // the x and is refused; "inf" and "1e999" read to the end but are not finite.
    if (*stop != 0 || !std::isfinite(v)) {
      *error = "position \"" + text + "\": \"" + token + "\" is not a finite number";
      return false;
    }
    out->push_back(v);
    at = end;
  }
  // Reached without a number when the text is empty or holds only separators, such as " , ".
  if (out->empty()) *error = "position \"" + text + "\": no coordinates";
  return !out->empty();
}

std::string coordinates_expected(bool height) {
  if (height)
    return "3 coordinates: \"x y z\" (type c), \"distance azimuth z\" (p) or \"distance azimuth zenith\" (s)";
  return "2 coordinates: \"x y\" (type c) or \"distance angle\" (type p)";
}

// Shortest text that reads back as the same double, for scripts.
std::string exact(double v) {
  char text[32];
  // to_chars writes no terminating zero, so the string is cut at r.ptr. The shortest form of a
  // double takes at most 24 characters, which fits the 32. 0.1 comes out as "0.1".
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

// Places come from the object's report, to 6 decimals.
std::string place(double v) {
  char text[32];
  // Six significant digits drop trailing zeros and the noise of the trigonometry: 90.00000001
  // prints as 90.
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

struct Place {
  bool known = false;
  double azimuth = 0, elevation = 0, distance = 0;
};

// Each outlet's loudspeaker as the object reports it, in degrees from +x
// towards +y within [0, 360).
std::vector<Place> places(embedded::Instance& object) {
  // One entry per outlet, in outlet order, whatever order the speakers are reported in. An outlet
  // that no speaker names keeps known false and is printed without a place.
  std::vector<Place> out(static_cast<std::size_t>(object.outlets));
  for (const Speaker& s : loudspeakers(object)) {
    // The outlet number becomes an index below, so one outside the object's range is dropped.
    if (s.outlet < 0 || s.outlet >= object.outlets) continue;
    Place& p = out[static_cast<std::size_t>(s.outlet)];
    p.known = true;
    p.distance = std::sqrt(s.at.x * s.at.x + s.at.y * s.at.y + s.at.z * s.at.z);
    // atan2 gives -180 to 180 degrees: a speaker at (0, -1) comes out as -90 and is moved to 270,
    // one at (0, 1) stays at 90.
    p.azimuth = std::atan2(s.at.y, s.at.x) * 180 / std::numbers::pi;
    if (p.azimuth < 0) p.azimuth += 360;
    // A tiny negative angle such as -1e-15 rounds to exactly 360 when 360 is added; this brings it
    // back to 0 and keeps the range half open.
    if (p.azimuth >= 360) p.azimuth -= 360;
    // A speaker at the origin has no direction, and the division would be 0/0. For one at (1, 1,
    // 1) the distance is 1.732 and the elevation 35.26 degrees.
    p.elevation = p.distance > 0 ? std::asin(s.at.z / p.distance) * 180 / std::numbers::pi : 0;
  }
  return out;
}

}  // namespace

CLI::App* add_gains_command(CLI::App& app, GainsOptions* o) {
  CLI::App* gains = app.add_subcommand(
      "gains", "Print the gain that each outlet gives a source at some positions, as a table or CSV.");
  gains->add_option("BOXTEXT", o->box, "The class and its arguments, e.g. \"orvel~ 4 p\"")->required();
  gains->add_option("POSITION", o->positions, "A position in the object's coordinate type, e.g. \"1 90\"")
      ->required();
  gains->add_option("--send", o->sends, "A message to inlet 0 before measuring (repeatable)")
      ->allow_extra_args(false)->type_name("MSG");
  gains->add_flag("--csv", o->csv, "Comma-separated values with a header line, numbers in full");
  gains->add_option("--chain", o->chain, "Signal chain: 64 or 32 bits")
      ->check(CLI::IsMember({"64", "32"}))->capture_default_str();
  gains->add_option("--sr", o->sample_rate, "Sample rate in Hz at creation")
      ->check(CLI::Range(1L, 2147483647L))->type_name("HZ")->capture_default_str();
  add_path_option(gains, &o->paths);
  gains->footer(
      "Each POSITION is one argument, its numbers separated by spaces or commas, in\n"
      "the object's coordinate type (the box's c|p|s argument, or a --send\n"
      "\"change_type ...\"):\n"
      "  orvel~, halmo~   \"x y\" (c) or \"distance angle\" (p)\n"
      "  octel~           \"x y z\" (c), \"distance azimuth z\" (p) or\n"
      "                   \"distance azimuth zenith\" (s)\n"
      "  poly.halmo~,     as a ring's: the gains of one source alone (every source\n"
      "  poly.orvel~\n"
      "                   has the same law and ring; several connected sources are\n"
      "                   summed and divided by their count)\n"
      "Angles are in degrees from +x towards +y (90 = front).\n"
      "\n"
      "The gains are read from the object's outlets: a constant 1 on its source\n"
      "inlet, the position sent as a list after the --send messages, each read once\n"
      "the glide has ended. One row per outlet: the loudspeaker (outlet) number,\n"
      "its azimuth (octel~: and elevation) and distance where the object reports\n"
      "them (- otherwise), the gain (linear) and in dB (-inf for 0). --csv prints\n"
      "one line per position and loudspeaker, the position's coordinates first.\n"
      "\n"
      "Examples:\n"
      "  norvakit gains \"orvel~ 4 p\" \"1 90\"\n"
      "  norvakit gains \"halmo~ 8\" \"0 1\" \"0.5,-0.5\" --csv\n"
      "  norvakit gains \"octel~ s\" \"1 45 0\"\n"
      "  norvakit gains \"poly.halmo~ 2 6 p\" \"1 30\" --send \"set_offset 0.5\"");
  add_verbose_flag(gains);
  return gains;
}

namespace {

// Prints one row per outlet for each position, as a table or CSV, on
// stdout. False with a reason otherwise.
bool print_gains(const GainsOptions& o, std::string* error) {
  std::vector<std::vector<double>> positions(o.positions.size());
  for (std::size_t i = 0; i < o.positions.size(); ++i)
    if (!parse_position(o.positions[i], &positions[i], error)) return false;
  for (const std::string& m : o.sends)
    if (m.find_first_not_of(" \t") == std::string::npos) {
      *error = "--send: empty message";
      return false;
    }

  embedded::Instance* object = create_object(o.box, o.sample_rate, error);
  if (!object) return false;
  const embedded::Inspection driven = embedded::inspect(*object).value_or(embedded::Inspection{});
  const bool cube = driven.height;
  const std::size_t needed = driven.numbered_sources ? 2 : static_cast<std::size_t>(object->inlets - 1);
  bool ok = true;
  for (std::size_t i = 0; ok && i < positions.size(); ++i)
    if (positions[i].size() != needed) {
      *error = "position \"" + o.positions[i] + "\": " + object->class_name + " takes " + coordinates_expected(cube);
      ok = false;
    }
  for (const std::string& m : o.sends)
    if (ok) embedded::send(*object, 0, m);

  std::vector<std::vector<double>> gains;
  if (ok) {
    GainReader reader;
    ok = reader.open(*object, o.chain == "32" ? embedded::Chain::Bits32 : embedded::Chain::Bits64, error);
    // An interpolation time may be long; a reading mid-glide is no answer.
    reader.patience = MAX_GLIDE_SECONDS;
    for (std::size_t i = 0; ok && i < positions.size(); ++i) {
      gains.push_back(reader.at(position_message(*object, positions[i])));
      if (!reader.settled) {
        *error = "position \"" + o.positions[i] + "\": the gains of " + o.box + " still glide after " +
                 std::to_string(static_cast<int>(MAX_GLIDE_SECONDS)) + " s";
        ok = false;
      }
    }
  }
  // Last, as finding octel~'s corners moves its source.
  const std::vector<Place> where = ok ? places(*object) : std::vector<Place>{};
  embedded::destroy(object);
  if (!ok) return false;

  if (o.csv) {
    for (std::size_t c = 1; c <= needed; ++c) std::printf("coord%zu,", c);
    std::printf(cube ? "speaker,azimuth,elevation,distance,gain,db\n" : "speaker,azimuth,distance,gain,db\n");
  }
  for (std::size_t i = 0; i < positions.size(); ++i) {
    std::string coords;
    for (double v : positions[i]) coords += (coords.empty() ? "" : o.csv ? "," : " ") + exact(v);
    if (!o.csv) {
      std::printf("%s%s at %s\n", i ? "\n" : "", o.box.c_str(), coords.c_str());
      std::printf(cube ? "speaker  azimuth  elevation  distance      gain       dB\n"
                       : "speaker  azimuth  distance      gain       dB\n");
    }
    for (std::size_t k = 0; k < gains[i].size(); ++k) {
      const double g = gains[i][k];
      const Place& p = where[k];
      const double db = 20 * std::log10(std::abs(g));
      if (o.csv) {
        std::string row = coords + "," + std::to_string(k + 1) + ",";
        if (p.known) row += place(p.azimuth) + "," + (cube ? place(p.elevation) + "," : "") + place(p.distance) + ",";
        else row += cube ? ",,," : ",,";
        std::printf("%s%s,%s\n", row.c_str(), exact(g).c_str(), g == 0 ? "-inf" : exact(db).c_str());
        continue;
      }
      char az[32] = "-", el[32] = "-", d[32] = "-", level[32] = "-inf";
      if (p.known) {
        std::snprintf(az, sizeof az, "%.2f", p.azimuth);
        std::snprintf(el, sizeof el, "%.2f", p.elevation);
        std::snprintf(d, sizeof d, "%.3f", p.distance);
      }
      if (g != 0) std::snprintf(level, sizeof level, "%.2f", db);
      if (cube) std::printf("%7zu  %7s  %9s  %8s  %8.6f  %7s\n", k + 1, az, el, d, g, level);
      else std::printf("%7zu  %7s  %8s  %8.6f  %7s\n", k + 1, az, d, g, level);
    }
  }
  if (std::fflush(stdout) != 0) {
    *error = std::string("cannot write standard output: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

// The listener is set before any module can load, so that errors posted while loading are shown.
int run_gains(const GainsOptions& o) {
  console_to_stderr();
  add_module_paths(o.paths);
  std::string error;
  return print_gains(o, &error) ? 0 : fail(error + class_hint(o.box));
}

}  // namespace norvakit
