// The commands of norvakit, one a file beside this one. Each adds its
// subcommand and options to the program's CLI::App, bound to its options
// record, and runs once the command line has been parsed, returning the
// exit status (0, or 1 with a line "norvakit: ..." on stderr).
#pragma once

#ifdef NORVAKIT_HAS_LIVE
#include "cli/live_options.h"
#endif

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace norvakit {

// render: an object's outlets into a sound file, and a headphone preview.
struct RenderOptions {
  std::string box, output, score, samples, seconds, chain = "64", format = "f32";
  std::string binaural, hrtf, layout, type, gain, normalize;
  std::vector<std::string> inputs, sends, paths;
  long sample_rate = 0;
  int block = 64;
  bool quiet = false, hrtf_given = false, format_given = false;
};
CLI::App* add_render_command(CLI::App& app, RenderOptions* o);
int run_render(const RenderOptions& o);

// info: an object's creation lines, inlets, outlets, messages and report.
struct InfoOptions {
  std::string box;
  long sample_rate = 44100;
  std::vector<std::string> paths;
};
CLI::App* add_info_command(CLI::App& app, InfoOptions* o);
int run_info(const InfoOptions& o);

#ifdef NORVAKIT_HAS_PICTURES
// plot: the layout and gains of an object, as a picture.
struct PlotOptions {
  std::string box, output, distances = "1", chart = "cartesian";
  std::vector<std::string> sends, paths;
  long sample_rate = 44100;
};
CLI::App* add_plot_command(CLI::App& app, PlotOptions* o);
int run_plot(const PlotOptions& o);
#endif

// list: the classes on the module path.
struct ListOptions {
  std::vector<std::string> paths;
};
CLI::App* add_list_command(CLI::App& app, ListOptions* o);
int run_list(const ListOptions& o);

#if defined(NORVAKIT_HAS_PREVIEW) && defined(NORVAKIT_HAS_PICTURES)
// demo: the built-in examples rendered, plotted and previewed.
struct DemoOptions {
  std::string dir = ".";
  std::vector<std::string> paths;
  bool list = false, quiet = false;
};
CLI::App* add_demo_command(CLI::App& app, DemoOptions* o);
int run_demo(const DemoOptions& o);
#endif

// gains: each outlet's gain for a source at some positions.
struct GainsOptions {
  std::string box, chain = "64";
  std::vector<std::string> positions, sends, paths;
  long sample_rate = 44100;
  bool csv = false;
};
CLI::App* add_gains_command(CLI::App& app, GainsOptions* o);
int run_gains(const GainsOptions& o);

#ifdef NORVAKIT_HAS_LIVE
// live: objects in a JACK client driven over OSC; the options are declared
// with the live host (live/live.h), added to the command line in live.cpp.
CLI::App* add_live_command(CLI::App& app, LiveArguments* o);
int run_live(const LiveArguments& o);
#endif

}  // namespace norvakit
