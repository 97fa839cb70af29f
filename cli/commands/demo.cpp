#include "cli/commands/commands.h"

#include "engine/binaural.h"
#include "cli/commands/command.h"
#include "cli/outputs.h"
#include "cli/examples.h"
#include "engine/measurement.h"
#include "engine/picture.h"
#include "engine/render.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace norvakit {

using namespace norvakit::engine;
namespace {

// Positions sent at time 0 by an example, for its plot.
std::vector<std::string> initial_messages(const Example& e) {
  std::vector<std::string> out;
  // An example without events has no score and gives an empty list. Only what is sent to inlet 0
  // at sample 0 counts: a message at sample 4410 would change the object after the state that the
  // plot shows.
  if (e.events)
    for (const ScoreEvent& ev : e.events(e))
      if (ev.sample == 0 && ev.inlet == 0 && ev.kind == ScoreEvent::Send) out.push_back(ev.message);
  return out;
}

}  // namespace

CLI::App* add_demo_command(CLI::App& app, DemoOptions* o) {
  CLI::App* demo = app.add_subcommand("demo", "Render the built-in examples into a folder.");
  demo->add_option("DIR", o->dir, "Folder to write into (made if missing)")->capture_default_str();
  demo->add_flag("--list", o->list, "List the examples and write nothing");
  auto* quiet = demo->add_flag("-q,--quiet", o->quiet, "No progress line; errors and warnings still show");
  // The parser refuses -v together with -q.
  add_verbose_flag(demo)->excludes(quiet);
  demo->footer("Writes per example a WAV file, a PNG plot and a headphone preview (NAME-headphones.wav,\n"
               "through " + std::string(DEFAULT_HRTF) + "), then a table of them.\n\n"
               "Examples:\n  norvakit demo demos\n  norvakit demo --list");
  add_path_option(demo, &o->paths);
  return demo;
}

constexpr double DEMO_PREVIEW_PEAK_DB = -1.0;

int run_demo(const DemoOptions& o) {
  if (o.list) {
    for (const Example& e : examples()) std::printf("%s  %s: %s\n", e.file.c_str(), e.box.c_str(), e.what.c_str());
    return 0;
  }
  const std::string& dir = o.dir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot make the folder " + dir + ": " + ec.message());
  console_to_stderr();
  add_module_paths(o.paths);
  stop_renders_on_signals();
  // The headphone previews need the default set; without it the demo
  // still renders and plots.
  std::string why;
  std::unique_ptr<Hrtf> hrtf;
  long hrtf_rate = 0;
  struct Row {
    std::string file, plot, preview;
    int channels;
    double seconds;
    std::vector<double> peaks;
    double preview_gain_db = 0;
  };
  std::vector<Row> rows;
  for (const Example& e : examples()) {
    std::string error;
    embedded::Instance* object = create_object(e.box, e.sample_rate, &error);
    if (!object) return fail(error);
    RenderSettings settings;
    settings.sample_rate = e.sample_rate;
    settings.samples = e.samples;
    settings.progress = show_progress(o.quiet);
    settings.report = say_on_stderr;
    for (Level* level : {&settings.level, &settings.preview_level}) {
      level->gain_option = "--gain";
      level->normalize_option = "--normalize";
    }
    // The previews sum every outlet into two ears, well above full scale
    // for some examples: each is normalised instead.
    settings.preview_level.normalize = true;
    settings.preview_level.peak_db = DEMO_PREVIEW_PEAK_DB;
    const std::string out = (fs::path(dir) / e.file).string();
    Row row{out, fs::path(out).replace_extension(".png").string(), "", object->outlets,
            static_cast<double>(e.samples) / static_cast<double>(e.sample_rate), {}};
    std::unique_ptr<BinauralWriter> preview;
    if (hrtf_rate != e.sample_rate) {
      hrtf = Hrtf::open(DEFAULT_HRTF, static_cast<int>(e.sample_rate), &why);
      hrtf_rate = e.sample_rate;
    }
    std::vector<std::pair<int, Direction>> directions;
    int outlets = 0;
    if (hrtf && object_directions(e.box, e.sample_rate, &directions, &outlets, &error)) {
      row.preview = (fs::path(dir) / fs::path(e.file).stem()).string() + "-headphones.wav";
      preview = std::make_unique<BinauralWriter>(std::make_unique<BinauralMix>(*hrtf, row.channels, directions));
      if (!preview->open("-o", row.preview, static_cast<int>(e.sample_rate), SampleFormat::F32, &error)) {
        embedded::destroy(object);
        return fail(error);
      }
    }
    RenderReport report;
    const bool ok = render_to_path(*object, settings, e.inputs(e), e.events ? e.events(e) : std::vector<ScoreEvent>{},
                                   out, &error, &report, preview.get());
    embedded::destroy(object);
    if (!ok) return fail(error);
    row.peaks = report.output.peaks;
    row.preview_gain_db = report.preview.gain_db;
    if (!plot_to(e.box, initial_messages(e), {0.25, 1, 2}, Chart::Cartesian, e.sample_rate, row.plot, &error))
      return fail(error);
    std::printf("%s: %s\n  %s\n", out.c_str(), e.box.c_str(), e.what.c_str());
    rows.push_back(std::move(row));
  }
  std::size_t width = 4;
  for (const Row& r : rows) width = std::max(width, r.file.size());
  std::printf("\n%-*s  channels  length  peak per outlet (linear, 1 = full scale)\n", static_cast<int>(width), "file");
  for (const Row& r : rows) {
    std::printf("%-*s  %8d  %5.1f s ", static_cast<int>(width), r.file.c_str(), r.channels, r.seconds);
    for (double p : r.peaks) std::printf(" %.2f", p);
    std::printf("\n");
  }
  std::printf("\nplots (layout and gains of each example's object):\n");
  for (const Row& r : rows) std::printf("  %s\n", r.plot.c_str());
  if (!hrtf) {
    std::fprintf(stderr, "norvakit: no headphone previews: %s\n", why.c_str());
    return 0;
  }
  std::printf("\nput these on headphones (each outlet heard from its loudspeaker's place; each preview\n"
              "normalised to a peak of %.0f dBFS, by the gain shown):\n",
              DEMO_PREVIEW_PEAK_DB);
  std::size_t preview_width = 0;
  for (const Row& r : rows) preview_width = std::max(preview_width, r.preview.size());
  for (const Row& r : rows)
    std::printf("  %-*s  %+.1f dB\n", static_cast<int>(preview_width), r.preview.c_str(), r.preview_gain_db);
  return 0;
}

}  // namespace norvakit
