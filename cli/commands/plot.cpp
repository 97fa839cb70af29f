#include "cli/commands/commands.h"

#include "cli/commands/command.h"
#include "engine/measurement.h"
#include "engine/picture.h"
#include "engine/render.h"

#include <CLI/CLI.hpp>

#include <climits>
#include <cmath>
#include <cstdlib>

namespace norvakit {

using namespace norvakit::engine;

bool plot_to(const std::string& box, const std::vector<std::string>& sends, const std::vector<double>& distances,
             Chart chart, long sample_rate, const std::string& output, std::string* error) {
  embedded::Instance* object = create_object(box, sample_rate, error);
  if (!object) return false;
  Measurement m;
  const bool ok = measure(*object, box, sends, distances, &m, error) && draw(m, chart, "-o", output, error);
  embedded::destroy(object);
  return ok;
}

CLI::App* add_plot_command(CLI::App& app, PlotOptions* o) {
  CLI::App* plot = app.add_subcommand(
      "plot", "Draw an object's loudspeaker layout and each outlet's gain as a source goes around.");
  plot->add_option("BOXTEXT", o->box, "The class and its arguments, e.g. \"orvel~ 8 p\"")->required();
  plot->add_option("-o,--output", o->output, "The picture to write, PNG or SVG by its extension")
      ->required()->type_name("OUT.png|OUT.svg");
  // One message per --send, so that a box text after it is not taken as a second message.
  plot->add_option("--send", o->sends, "A message to inlet 0 before measuring (repeatable)")
      ->allow_extra_args(false)->type_name("MSG");
  plot->add_option("--distance", o->distances, "Distances of the source's turns, one chart each")
      ->type_name("D[,D...]")->capture_default_str();
  plot->add_option("--chart", o->chart, "Gains against the angle (cartesian) or as radii (polar)")
      ->check(CLI::IsMember({"cartesian", "polar"}))->capture_default_str();
  add_verbose_flag(plot);
  plot->add_option("--sr", o->sample_rate, "Sample rate in Hz at creation")
      ->check(CLI::Range(1L, static_cast<long>(INT_MAX)))->capture_default_str();
  add_path_option(plot, &o->paths);
  plot->footer(
      "The gains are read from the object's outlets: a constant 1 on its source\n"
      "inlet (source 1 of poly.halmo~), the source sent around the listener in\n"
      "steps of 2 degrees or less by messages, each read once the glide has ended.\n\n"
      "Examples:\n"
      "  norvakit plot \"orvel~ 8 p\" --distance 0.25,1,2 -o orvel.png\n"
      "  norvakit plot \"halmo~ 6\" --send \"set_offset 1\" --chart polar -o halmo.svg\n"
      "  norvakit plot \"octel~\" -o octel.png\n"
      "  norvakit plot \"poly.halmo~ 3 8 p\" --send \"list 1 1 0\" --send \"list 2 2 120\" -o poly.png");
  return plot;
}

int run_plot(const PlotOptions& o) {
  std::vector<double> distances;
  // The <= lets an empty last item be seen: "1," has size 2, the second pass starts at 2, finds an
  // empty text and is refused. "0.25,1,2" gives three distances.
  for (std::size_t start = 0; start <= o.distances.size();) {
    std::size_t comma = o.distances.find(',', start);
    if (comma == std::string::npos) comma = o.distances.size();
    const std::string t = o.distances.substr(start, comma - start);
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    // strtod also accepts "inf" and "nan", hence isfinite; NaN would slip through d < 0 alone.
    // *end catches trailing text such as "1m".
    if (t.empty() || *end != 0 || !std::isfinite(d) || d < 0)
      return fail("--distance " + o.distances + ": bad distance \"" + t + "\" (numbers >= 0, comma separated)");
    distances.push_back(d);
    start = comma + 1;
  }
  // Checked after the loop, so a malformed item is reported before an excess of them.
  if (distances.size() > 8) return fail("--distance " + o.distances + ": at most 8 distances");
  for (const std::string& m : o.sends)
    if (m.find_first_not_of(" \t") == std::string::npos) return fail("--send: empty message");
  console_to_stderr();
  add_module_paths(o.paths);
  std::string error;
  if (!plot_to(o.box, o.sends, distances, o.chart == "polar" ? Chart::Polar : Chart::Cartesian, o.sample_rate,
               o.output, &error))
    return fail(error + class_hint(o.box));
  return 0;
}

}  // namespace norvakit
