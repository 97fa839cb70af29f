// norvakit: renders, describes and demonstrates plug-ins through the
// embedded host. Options and subcommands; the work is in render.cpp.
#include "binaural.h"
#include "demo.h"
#include "gains.h"
#include "lengths.h"
#include "live.h"
#include "macroman.h"
#include "messages.h"
#include "output.h"
#include "plot.h"
#include "render.h"
#include "score.h"
#include "sources.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace norvakit;

namespace {

constexpr int FAILED = 1;
constexpr int INTERRUPTED = 130;

int fail(const std::string& text) {
  std::fprintf(stderr, "norvakit: %s\n", text.c_str());
  return render_interrupted() ? INTERRUPTED : FAILED;
}

void print_line(std::FILE* to, const std::string& text, const char* indent = "") {
  std::fprintf(to, "%s%s\n", indent, text.c_str());
}

// Module folders after those of --path: the install tree's, found from the
// executable (PREFIX/bin/norvakit beside PREFIX/lib/norvakit/modules), and
// the build tree's only for the build tree's own executable, so that an
// installed norvakit never loads modules from wherever it was built.
std::vector<std::string> default_module_dirs() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {NORVAKIT_INSTALLED_MODULE_DIR, NORVAKIT_MODULE_DIR};
  if (fs::equivalent(exe.parent_path(), NORVAKIT_BUILD_BIN_DIR, ec)) return {NORVAKIT_MODULE_DIR};
  return {(exe.parent_path() / NORVAKIT_MODULE_DIR_FROM_BIN).lexically_normal().string()};
}

std::vector<std::string> searched;  // the module folders, in order

void add_module_paths(const std::vector<std::string>& user) {
  for (const std::string& d : user) embedded::add_module_path(d), searched.push_back(d);
  for (const std::string& d : default_module_dirs()) embedded::add_module_path(d), searched.push_back(d);
}

std::string class_of(const std::string& box) {
  const std::vector<t_atom> atoms = embedded::parse_atoms(box);
  return atoms.empty() || atoms[0].a_type != A_SYM ? "" : atoms[0].a_w.w_sym->s_name;
}

// The nearest class on the module path to a box's class that is on none.
std::string class_hint(const std::string& box) {
  const std::string name = class_of(box);
  return name.empty() || embedded::class_exists(name) ? "" : did_you_mean(name, module_classes(searched));
}

// Console lines as they happen: the objects' errors always, their posts
// (module banners, reports) only with -v.
bool verbose = false;
void show(const embedded::ConsoleLine& line) {
  if (verbose || line.kind == embedded::ConsoleLine::Error) print_line(stderr, console_line_text(line));
}
void console_to_stderr() { embedded::console_set_listener(show); }

// While an object made to be asked something lives, its console lines are
// held back: the lines of a module that it loaded belong to the run, and
// all of them when the object could not be made.
class Probing {
 public:
  explicit Probing(const std::string& box) : box_(box), name_(class_of(box)), loaded_(embedded::class_exists(name_)) {
    embedded::console_set_listener([this](const embedded::ConsoleLine& l) { lines_.push_back(l); });
  }
  ~Probing() {
    console_to_stderr();
    if (failed_)
      for (const embedded::ConsoleLine& l : lines_) show(l);
    else if (!loaded_ && embedded::class_exists(name_))
      for (const embedded::ConsoleLine& l : embedded::load_lines(name_)) show(l);
  }
  embedded::Instance* create(long sample_rate, std::string* error) {
    embedded::Instance* object = create_object(box_, sample_rate, error);
    failed_ = !object;
    return object;
  }

 private:
  std::string box_, name_;
  bool loaded_;
  bool failed_ = false;
  std::vector<embedded::ConsoleLine> lines_;
};

std::string module_dirs_help() {
  std::string text = "Modules (CLASS.so) are looked up in the --path folders, in order, then in:";
  for (const std::string& d : default_module_dirs()) text += "\n  " + d;
  return text;
}

// ------------------------------------------------------------------ render

struct RenderOptions {
  std::string box, output, score, samples, seconds, chain = "64", format = "f32";
  std::string binaural, hrtf = DEFAULT_HRTF, layout, type, gain, normalize;
  std::vector<std::string> inputs, sends, paths;
  long sample_rate = 0;
  int block = 64;
  bool quiet = false, hrtf_given = false, format_given = false;
};

// A progress line only for a person watching the terminal.
bool show_progress(bool quiet) { return !quiet && isatty(STDERR_FILENO); }

// NORVAKIT_RF64_ABOVE=BYTES lowers the size at which a render switches to
// RF64, so that the switch can be tried without writing 4 GiB.
void rf64_threshold(RenderSettings* settings) {
  if (const char* v = std::getenv("NORVAKIT_RF64_ABOVE")) {
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    if (end != v && *end == 0 && n >= 0) settings->rf64_above = n;
  }
}

// The outlet count and, unless `out` is null, the loudspeakers' directions
// of an object made from the box for the purpose, its console lines kept
// off stderr.
bool object_directions(const std::string& box, long sample_rate, std::vector<std::pair<int, Direction>>* out,
                       int* outlets, std::string* error) {
  embedded::Instance* probe = nullptr;
  {
    Probing probing(box);
    if ((probe = probing.create(sample_rate, error))) {
      *outlets = probe->outlets;
      if (out) *out = directions_of(loudspeakers(*probe));
      embedded::destroy(probe);
    }
  }
  if (probe && out && out->empty()) *error = "cannot tell where " + box + " puts its loudspeakers: give --layout";
  return probe && (!out || !out->empty());
}

// Refuses an --in on an inlet from which the object reads no signal;
// inlets past its last are left for render() to report.
bool signal_inputs(const std::string& box, long sample_rate, const std::vector<InputRequest>& requests,
                   std::string* error) {
  std::vector<bool> reads;
  {
    Probing probing(box);
    embedded::Instance* probe = probing.create(sample_rate, error);
    if (!probe) return false;
    reads = signal_inlets(*probe);
    embedded::destroy(probe);
  }
  std::string takes;  // "1..4", "0, 2"
  for (std::size_t i = 0, j; i < reads.size(); i = j) {
    for (j = i + 1; reads[i] && j < reads.size() && reads[j];) ++j;
    if (!reads[i]) continue;
    takes += (takes.empty() ? "" : ", ") + std::to_string(i) + (j - i > 2 ? ".." + std::to_string(j - 1) : "");
    if (j - i == 2) takes += ", " + std::to_string(i + 1);
  }
  for (const InputRequest& r : requests)
    if (static_cast<std::size_t>(r.inlet) < reads.size() && !reads[static_cast<std::size_t>(r.inlet)]) {
      *error = "--in " + std::to_string(r.inlet) + "=" + r.text + ": inlet " + std::to_string(r.inlet) + " of \"" +
               box + "\" takes messages, not a signal (" +
               (takes.empty() ? "it has no signal inlets" : "signal inlets: " + takes) + ")";
      return false;
    }
  return true;
}

int render_command(const RenderOptions& o) {
  std::string error;
  if (o.binaural.empty() && (o.hrtf_given || !o.layout.empty()))
    return fail(std::string(o.hrtf_given ? "--hrtf" : "--layout") +
                " sets up the headphone preview: give --binaural FILE.wav as well");
  // Where the render goes is settled before anything is read or written.
  if (o.output.empty() && o.binaural.empty())
    return fail("nothing to write: give -o OUT.wav, --binaural FILE.wav or both");
  std::vector<std::pair<std::string, std::string>> reads;
  for (const std::string& arg : o.inputs)
    for (const std::string& p : input_paths(arg)) reads.push_back({"--in " + arg, p});
  if (!o.score.empty()) reads.push_back({"--score", o.score});
  if (!o.binaural.empty()) reads.push_back({"--hrtf", o.hrtf});
  // The object's module, wherever on the path it is found, is read too.
  if (const std::string name = class_of(o.box); !name.empty()) {
    std::vector<std::string> dirs = o.paths;
    for (const std::string& d : default_module_dirs()) dirs.push_back(d);
    for (const std::string& d : dirs) reads.push_back({"\"" + o.box + "\"", (fs::path(d) / (name + ".so")).string()});
  }
  OutputTarget out, hp;
  if (!resolve_outputs(o.output, o.type, o.binaural, reads, &out, &hp, &error)) return fail(error);
  std::vector<InputRequest> requests;
  for (const std::string& arg : o.inputs) {
    InputRequest request;
    if (!parse_input(arg, &request, &error)) return fail(error);
    for (const InputRequest& other : requests)
      if (other.inlet == request.inlet)
        return fail("--in " + arg + ": inlet " + std::to_string(request.inlet) + " is already connected to " +
                    other.text);
    requests.push_back(std::move(request));
  }

  RenderSettings settings;
  settings.sample_rate = o.sample_rate;
  long longest = -1;
  for (const InputRequest& s : requests)
    if (s.reader) {
      if (settings.sample_rate == 0) settings.sample_rate = s.reader->rate();
      // A pipe's header cannot tell how long it will run.
      if (s.reader->stream() && o.samples.empty() && o.seconds.empty())
        return fail("--in " + std::to_string(s.inlet) + "=" + s.text +
                    ": a pipe, whose length is not known until it ends: give --samples or --seconds");
      if (!s.reader->stream()) longest = std::max(longest, s.reader->frames());
    }
  if (settings.sample_rate == 0) settings.sample_rate = 44100;
  for (const InputRequest& s : requests)
    if (s.reader && s.reader->rate() != settings.sample_rate)
      std::fprintf(stderr, "norvakit: warning: %s is at %d Hz, the render at %ld Hz; it is not resampled\n",
                   s.text.c_str(), s.reader->rate(), settings.sample_rate);

  if (!o.samples.empty()) {
    if (!parse_samples(o.samples, &settings.samples, &error)) return fail(error);
  } else if (!o.seconds.empty()) {
    if (!parse_seconds(o.seconds, settings.sample_rate, &settings.samples, &error)) return fail(error);
  } else if (longest == 0) {
    return fail("the file inputs are empty: give --samples or --seconds");
  } else {
    settings.samples = longest > 0 ? longest : settings.sample_rate;
  }
  settings.block = o.block;
  settings.progress = show_progress(o.quiet);
  rf64_threshold(&settings);
  settings.chain = o.chain == "32" ? embedded::Chain::Bits32 : embedded::Chain::Bits64;
  // The 32-bit chain's buffers are floats: a larger level would arrive as
  // an infinity.
  if (settings.chain == embedded::Chain::Bits32)
    for (const InputRequest& s : requests)
      if (largest_magnitude(s) > FLT_MAX && s.kind != InputRequest::File) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", largest_magnitude(s));
        return fail("--in " + std::to_string(s.inlet) + "=" + s.text + ": " + text +
                    " is beyond the 32-bit chain's floats (about 3.4e38); use --chain 64");
      }
  settings.format = o.format == "f64"   ? SampleFormat::F64
                    : o.format == "s24" ? SampleFormat::S24
                    : o.format == "s16" ? SampleFormat::S16
                                        : SampleFormat::F32;
  if (!o.gain.empty() && !parse_decibels("--gain", o.gain, &settings.level.gain_db, &error)) return fail(error);
  if (!o.normalize.empty()) {
    settings.level.normalize = true;
    if (!parse_decibels("--normalize", o.normalize, &settings.level.peak_db, &error)) return fail(error);
  }
  settings.preview_level = settings.level;

  std::vector<ScoreEvent> events;
  for (const std::string& m : o.sends) {
    if (m.find_first_not_of(" \t") == std::string::npos) return fail("--send: empty message");
    ScoreEvent e;
    e.where = "--send \"" + m + "\"";
    e.message = m;
    events.push_back(std::move(e));
  }
  PastEnd past;
  if (!o.score.empty() && !read_score(o.score, settings.sample_rate, settings.samples, &events, &past, &error))
    return fail(error);
  if (past.count > 0) std::fprintf(stderr, "norvakit: warning: %s\n", past_end_warning(past, settings.samples).c_str());

  console_to_stderr();
  add_module_paths(o.paths);
  if (!requests.empty() && !signal_inputs(o.box, settings.sample_rate, requests, &error))
    return fail(error + class_hint(o.box));
  std::unique_ptr<BinauralWriter> preview;
  if (!o.binaural.empty()) {
    std::vector<std::pair<int, Direction>> directions;
    if (!o.layout.empty() && !parse_layout(o.layout, &directions, &error)) return fail(error);
    std::unique_ptr<Hrtf> hrtf = Hrtf::open(o.hrtf, static_cast<int>(settings.sample_rate), &error);
    if (!hrtf) return fail("--hrtf: " + error);
    int outlets = 0;
    if (!object_directions(o.box, settings.sample_rate, o.layout.empty() ? &directions : nullptr, &outlets, &error))
      return fail(error + class_hint(o.box));
    if (!o.layout.empty() && directions.size() != static_cast<std::size_t>(outlets))
      return fail("--layout " + o.layout + ": " + std::to_string(directions.size()) + " directions for the " +
                  std::to_string(outlets) + " outlets of \"" + o.box + "\" (one per outlet)");
    preview = std::make_unique<BinauralWriter>(std::make_unique<BinauralMix>(*hrtf, outlets, directions));
  }
  embedded::Instance* object = create_object(o.box, settings.sample_rate, &error);
  if (!object) return fail(error + class_hint(o.box));
  for (const std::string& note : count_notes(o.box, *object))
    std::fprintf(stderr, "norvakit: warning: %s\n", note.c_str());
  if (object->outlets > 0 &&
      (!plan_outputs(o.output.empty() ? nullptr : &out, object->outlets, preview ? &hp : nullptr, settings.sample_rate,
                     settings.samples, settings.format, o.format_given, settings.rf64_above,
                     settings.level.normalize || settings.preview_level.normalize, o.quiet, &error) ||
       (preview && !preview->open(hp, &error)))) {
    embedded::destroy(object);
    return fail(error);
  }
  std::vector<Connection> inputs;
  for (const InputRequest& s : requests)
    inputs.push_back(
        {s.inlet, make_source(s, settings.sample_rate), "--in " + std::to_string(s.inlet) + "=" + s.text, s.non_finite});
  stop_renders_on_signals();
  const bool ok = render(*object, settings, inputs, events, o.output.empty() ? nullptr : &out, &error, nullptr,
                         preview.get());
  embedded::destroy(object);
  return ok ? 0 : fail(error);
}

// -------------------------------------------------------------------- info

int info_command(const std::string& box, long sample_rate, const std::vector<std::string>& paths) {
  std::vector<embedded::ConsoleLine> lines;
  embedded::console_set_listener([&lines](const embedded::ConsoleLine& l) { lines.push_back(l); });
  add_module_paths(paths);
  std::string error;
  embedded::Instance* object = create_object(box, sample_rate, &error);
  if (!object) {
    for (const auto& l : lines) print_line(stderr, console_line_text(l));
    embedded::console_set_listener(nullptr);
    return fail(error + class_hint(box));
  }
  const std::vector<embedded::ConsoleLine> creation = std::move(lines);
  lines.clear();

  std::printf("%s: %s\n", box.c_str(),
              object->dsp_setup ? (std::to_string(object->inlets) + " signal inlets, " +
                                   std::to_string(object->outlets) + " signal outlets")
                                      .c_str()
                                : "no signal inlets, one message inlet");
  if (!creation.empty()) {
    std::printf("\nconsole at creation:\n");
    for (const auto& l : creation) print_line(stdout, console_line_text(l), "  ");
  }
  std::printf("\n");
  auto help = [&](long kind, const char* name, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string text = embedded::assist(*object, kind, i);
      std::printf("%s %d: %s\n", name, i, text.empty() ? "(no help text)" : console_utf8(text).c_str());
    }
  };
  help(ASSIST_INLET, "inlet", object->inlets);
  help(ASSIST_OUTLET, "outlet", object->outlets);

  // What a score can send; the host's own callbacks are left out.
  std::string messages;
  for (const std::string& s : embedded::class_selectors(object->class_name))
    if (s != "dsp" && s != "dsp64" && s != "assist" && s != "dblclick") messages += " " + s;
  if (!messages.empty()) std::printf("\nmessages:%s\n", messages.c_str());

  if (embedded::responds_to(*object, "get_info")) {
    embedded::send(*object, 0, "get_info");
    std::printf("\nget_info:\n");
    for (const auto& l : lines) print_line(stdout, console_line_text(l), "  ");
  }
  const bool written = std::fflush(stdout) == 0;
  const int failure = errno;
  console_to_stderr();
  embedded::destroy(object);
  return written ? 0 : fail(std::string("cannot write standard output: ") + std::strerror(failure));
}

// -------------------------------------------------------------------- demo

// Positions sent at time 0 by an example, for its plot.
std::vector<std::string> initial_messages(const Example& e) {
  std::vector<std::string> out;
  if (e.events)
    for (const ScoreEvent& ev : e.events(e))
      if (ev.sample == 0 && ev.inlet == 0 && ev.kind == ScoreEvent::Send) out.push_back(ev.message);
  return out;
}

bool plot_to(const std::string& box, const std::vector<std::string>& sends, const std::vector<double>& distances,
             Chart chart, long sample_rate, const std::string& output, std::string* error) {
  embedded::Instance* object = create_object(box, sample_rate, error);
  if (!object) return false;
  Measurement m;
  const bool ok = measure(*object, box, sends, distances, &m, error) && draw(m, chart, output, error);
  embedded::destroy(object);
  return ok;
}

constexpr double DEMO_PREVIEW_PEAK_DB = -1.0;

int demo_command(const std::string& dir, const std::vector<std::string>& paths, bool quiet) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot make the folder " + dir + ": " + ec.message());
  console_to_stderr();
  add_module_paths(paths);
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
    settings.progress = show_progress(quiet);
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
      if (!preview->open(row.preview, static_cast<int>(e.sample_rate), SampleFormat::F32, &error)) {
        embedded::destroy(object);
        return fail(error);
      }
    }
    RenderReport report;
    const bool ok = render(*object, settings, e.inputs(e), e.events ? e.events(e) : std::vector<ScoreEvent>{}, out,
                           &error, &report, preview.get());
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

// -------------------------------------------------------------------- plot

struct PlotOptions {
  std::string box, output, distances = "1", chart = "cartesian";
  std::vector<std::string> sends, paths;
  long sample_rate = 44100;
};

int plot_command(const PlotOptions& o) {
  std::vector<double> distances;
  for (std::size_t start = 0; start <= o.distances.size();) {
    std::size_t comma = o.distances.find(',', start);
    if (comma == std::string::npos) comma = o.distances.size();
    const std::string t = o.distances.substr(start, comma - start);
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    if (t.empty() || *end != 0 || !std::isfinite(d) || d < 0)
      return fail("--distance " + o.distances + ": bad distance \"" + t + "\" (numbers >= 0, comma separated)");
    distances.push_back(d);
    start = comma + 1;
  }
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

// -------------------------------------------------------------------- list

int list_command(const std::vector<std::string>& paths) {
  std::vector<std::string> dirs = paths;
  for (const std::string& d : default_module_dirs()) dirs.push_back(d);
  for (const std::string& d : dirs) embedded::add_module_path(d);
  std::vector<embedded::ConsoleLine> ignored;
  embedded::console_set_listener([&ignored](const embedded::ConsoleLine& l) { ignored.push_back(l); });
  std::vector<std::string> seen;
  int found = 0;
  for (const std::string& d : dirs) {
    std::error_code ec;
    std::vector<fs::path> modules;
    for (const auto& e : fs::directory_iterator(d, ec))
      if (e.path().extension() == ".so") modules.push_back(e.path());
    std::sort(modules.begin(), modules.end());
    for (const fs::path& p : modules) {
      const std::string name = p.stem().string();
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      std::string why, what;
      embedded::Instance* object = nullptr;
      if (!embedded::load_module(p.string(), &why)) what = "cannot load: " + why;
      else if (!(object = embedded::create(name, &why))) what = "cannot create: " + why;
      else
        what = std::to_string(object->inlets) + " signal inlets, " + std::to_string(object->outlets) +
               " outlets by default";
      if (object) embedded::destroy(object);
      std::printf("%-14s %-40s %s\n", name.c_str(), what.c_str(), p.string().c_str());
      ++found;
    }
  }
  embedded::console_set_listener(nullptr);
  if (found == 0) return fail("no modules (CLASS.so) found in " + std::to_string(dirs.size()) + " folders");
  return 0;
}

int run(int argc, char** argv) {
  CLI::App app{"norvakit " NORVAKIT_VERSION ": runs the family's plug-ins outside a patcher.", "norvakit"};
  app.set_version_flag("--version", "norvakit " NORVAKIT_VERSION);
  app.require_subcommand(1);
  app.failure_message([](const CLI::App* top, const CLI::Error& e) {
    // A mistyped long option: the nearest of the command's own.
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
      const std::vector<CLI::App*> used = top->get_subcommands();
      const CLI::App* app = used.empty() ? top : used[0];
      std::vector<std::string> names{"--help"};
      for (const CLI::Option* opt : app->get_options())
        for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
      for (const std::string& a : app->remaining())
        if (a.rfind("--", 0) == 0) {
          const std::string word = a.substr(0, a.find('='));
          if (std::find(names.begin(), names.end(), word) != names.end()) continue;
          return "norvakit: unknown option " + word + did_you_mean(word, names) + " (see norvakit " +
                 (app == top ? "" : app->get_name() + " ") + "--help)\n";
        }
    }
    std::string text = std::string("norvakit: ") + e.what();
    // Unquoted box arguments are the likely extras when none looks like an option.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) && text.find(" -") == std::string::npos)
      text += " (quote the box text, e.g. \"orvel~ 8 p\")";
    return text + " (see --help)\n";
  });
  app.footer(
      "Examples:\n"
      "  norvakit list\n"
      "  norvakit render \"orvel~ 8 p\" --in 0=sine:440 --in 1=dc:1 --in 2=saw:0.25:0:360 --seconds 8 -o turn.wav\n"
      "  norvakit plot \"halmo~ 8\" --distance 0.25,1,2 -o halmo.png\n"
      "  norvakit info \"octel~\"\n"
      "  norvakit gains \"orvel~ 4 p\" \"1 90\"\n"
      "  norvakit demo demos\n"
      "'norvakit COMMAND --help' tells more of each.\n\n" +
      module_dirs_help());

  // --path names an existing folder: a mistyped one would only hide modules.
  const CLI::Validator folder(
      [](std::string& dir) {
        std::error_code ec;
        const fs::file_status st = fs::status(dir, ec);
        if (!fs::exists(st)) return "no such folder " + dir;
        return fs::is_directory(st) ? std::string() : dir + " is not a folder";
      },
      "");
  const char* const verbose_help = "Also the objects' console posts (module banners, reports); errors always show";

  RenderOptions r;
  CLI::App* render = app.add_subcommand("render", "Render an object's outlets into a sound file.");
  render->add_option("BOXTEXT", r.box, "The class and its arguments, e.g. \"orvel~ 8 p\"")->required();
  render->add_option("-o,--output", r.output,
                     "The sound file to write (one channel per outlet), its type by its extension; - for stdout")
      ->type_name("OUT.wav");
  render->add_option("--binaural", r.binaural, "Also (or only) a 2-channel headphone preview of the outlets")
      ->type_name("FILE.wav");
  auto* hrtf = render
                   ->add_option("--hrtf", r.hrtf, "The head-related impulse responses of the preview (with --binaural)")
                   ->type_name("FILE.sofa")->capture_default_str();
  render->add_option("--layout", r.layout,
                     "The preview's loudspeaker directions, one per outlet, in degrees from +x towards +y "
                     "(default: the object's own layout)")
      ->type_name("AZ[/EL],...");
  render->add_option("--in", r.inputs, "Connect a signal to inlet N (repeatable; see below)")
      ->allow_extra_args(false)->type_name("N=SRC");
  render->add_option("--score", r.score, "Timed messages, one event a line (see below)")->type_name("FILE");
  render->add_option("--send", r.sends, "A message to inlet 0 at time 0 (repeatable)")
      ->allow_extra_args(false)->type_name("MSG");
  auto* samples = render->add_option("--samples", r.samples, "Length in samples")->type_name("N");
  render->add_option("--seconds", r.seconds,
                     "Length: seconds (8, 3600.5, 1e6), 250ms, 2min, 1h or 1:30:00 (default: the longest file "
                     "input, else 1 s; a pipe input needs a length)")
      ->excludes(samples)->type_name("S");
  render->add_option("--sr", r.sample_rate, "Sample rate in Hz (default: the first file input's, else 44100)")
      ->check(CLI::Range(1L, static_cast<long>(INT_MAX)))->type_name("HZ");
  render->add_option("--block", r.block, "Block size in samples")->check(CLI::Range(1, 65536))->capture_default_str();
  render->add_option("--chain", r.chain, "Signal chain: 64 or 32 bits")
      ->check(CLI::IsMember({"64", "32"}))->capture_default_str();
  auto* gain = render->add_option("--gain", r.gain, "Gain in dB on every outlet, and on the preview")->type_name("DB");
  render->add_option("--normalize", r.normalize,
                     "Bring each file's peak to 0 dBFS, or to DB (the render is kept in a temporary file of 8 "
                     "bytes a sample until its peak is known)")
      ->expected(0, 1)->default_str("0")->type_name("[DB]")->excludes(gain);
  auto* format = render->add_option("--format", r.format,
                                    "Samples: f32, f64 (float), s24, s16 (integer, clipped; a warning says how many)")
      ->check(CLI::IsMember({"f32", "f64", "s24", "s16"}))->capture_default_str();
  render->add_option("--type", r.type, "The file type of -o, whatever its extension (see below)")
      ->check(CLI::IsMember(container_types()))->type_name("TYPE");
  render->add_option("--path", r.paths, "Also look for modules in this folder (repeatable)")
      ->allow_extra_args(false)->type_name("DIR")->check(folder);
  auto* quiet = render->add_flag("-q,--quiet", r.quiet,
                                 "No progress line (it shows only on a terminal, after a second); errors and "
                                 "warnings still show");
  render->add_flag("-v,--verbose", verbose, verbose_help)->excludes(quiet);
  render->footer(
      "Examples:\n"
      "  # a sine turning once every 4 s around a ring of 8 (inlets: source, distance, angle)\n"
      "  norvakit render \"orvel~ 8 p\" --in 0=sine:440 --in 1=dc:1 --in 2=saw:0.25:0:360 --seconds 8 -o turn.wav\n"
      "  # channel 2 of a stereo file, moved by a score\n"
      "  norvakit render \"halmo~ 8 p\" --in 0=voice.wav:2 --score moves.txt -o voice-8.wav\n"
      "  # the first example on headphones: each outlet heard from its loudspeaker's place\n"
      "  norvakit render \"orvel~ 8 p\" --in 0=sine:440 --in 1=dc:1 --in 2=saw:0.25:0:360 --seconds 8 --binaural turn-hp.wav\n"
      "  # an hour over 64 loudspeakers, with a progress line\n"
      "  norvakit render \"orvel~ 64 p\" --in 0=noise --in 1=dc:1 --in 2=saw:0.01:0:360 --seconds 3600 -o long.wav\n"
      "\n"
      "Sources (--in N=SRC; unconnected inlets get no signal):\n"
      "  FILE            the first channel of a sound file, then 0 past its end\n"
      "  FILE:C          its channel C (from 1)\n"
      "  dc:V            the constant V\n"
      "  sine:HZ         a sine of amplitude 1 at HZ\n"
      "  ramp:A:B:S      from A to B over S seconds, then B\n"
      "  saw:HZ:A:B      from A towards B HZ times a second (saw:0.25:0:360: a turn every 4 s)\n"
      "  noise           uniform noise in [-1, 1), the same on every run\n"
      "\n"
      "Score (--score FILE): one event a line; # starts a comment.\n"
      "  TIME [inN] MESSAGE...   a message to inlet N (default 0): a selector and\n"
      "                          its atoms, one number, or a list of numbers\n"
      "  TIME line LEN [inN] MESSAGE...\n"
      "                          the message before every block for LEN, its FROM>TO\n"
      "                          numbers going from FROM to TO, then once with TO\n"
      "  TIME !disable|!enable   stop or resume the object's perform routines\n"
      "  TIME and LEN are in samples (4410), ms (250ms) or s (1.5s), rounded down.\n"
      "  e.g.   0 in2 90\n"
      "         250ms set_disc 0.3\n"
      "         1s line 4s list 1 90>450     # a turn at distance 1 in 4 s (polar type)\n"
      "         6s line 2s set_offset 0.3>1\n"
      "         8s !disable\n"
      "\n"
      "Order: the --send messages in command-line order, then the score's events in\n"
      "file order. Time-0 events are delivered before the chain is compiled, later\n"
      "ones before the block that contains their time.\n"
      "A score is UTF-8 text, lines of at most 64 KiB, at most a million events.\n"
      "A line that does not parse, a message the object has no method for, or one it\n"
      "refuses at time 0 stops the run before anything is written (FILE:LINE:COL).\n"
      "A message refused later is said once with its place and count of repeats; the\n"
      "render is kept and the exit status is 1.\n"
      "\n"
      "Outputs: the extension gives the type (.wav, .rf64, .w64, .caf, .aiff, .flac,\n"
      ".au; none: WAV), --type wav|rf64|w64|caf|aiff|flac|au overrides it for -o,\n"
      "--format the samples. FLAC takes at most 8 channels of integer samples (s24\n"
      "unless --format says s16); WAV above 4 GiB is written as RF64 (the WAV form with\n"
      "64-bit sizes); AIFF and AU files above 4 GiB are refused. WAV with more than 2\n"
      "channels carries a channel mask (WAVE_FORMAT_EXTENSIBLE).\n"
      "A file is written block by block to OUT.partial-XXXXXX beside it (beside a\n"
      "link's target, so the link stays) and renamed when the render completes; on\n"
      "any failure or Ctrl-C nothing is left and an existing file is untouched. A\n"
      "render that the free space cannot hold is refused first. An output that may\n"
      "not be written, or that is a file the run reads, is refused.\n"
      "-o - writes AU to standard output (float samples by default, any channel\n"
      "count), e.g. norvakit render ... -o - | sox -t au - out.flac, and every other\n"
      "line to stderr; devices, FIFOs and /dev/stdout are written in place, as a\n"
      "stream. A pipe carries AU only: the other types complete their header last.\n"
      "\n"
      "--binaural FILE.wav: each outlet convolved with the measured head-related\n"
      "responses nearest to its loudspeaker (the listener faces +y, +x to the right),\n"
      "summed into two channels (scaled only by --gain or --normalize), the responses'\n"
      "ringing appended. The directions are the object's own layout at creation (octel~: its\n"
      "cube corners); --layout gives others, e.g. --layout 112.5,67.5,22.5,-22.5.\n"
      "--hrtf and --layout need --binaural.\n\n"
      "Levels: samples that a file cannot hold (integers beyond full scale,\n"
      "floats beyond their range, NaN) are clipped, held at the largest float or\n"
      "kept, and one warning per file at the end says how many, the peak and the\n"
      "--gain that avoids clipping. --normalize -1 brings each file's peak to -1 dBFS.\n"
      "--seconds takes 8, 3600.5, 1e6, 250ms, 2min, 1h or 1:30:00; a render holds\n"
      "at most 2^62 samples.\n\n"
      "The object's console errors go to stderr as they happen, even with -q; its\n"
      "posts (module banners, get_info reports) only with -v. A warning says when\n"
      "the object has other counts than its box text asks (\"orvel~ 100\" has 4).\n\n" +
      module_dirs_help());

  std::string info_box;
  long info_rate = 44100;
  std::vector<std::string> info_paths;
  CLI::App* info = app.add_subcommand(
      "info", "Describe an object: its creation lines, inlets and outlets, messages and get_info report.");
  info->add_option("BOXTEXT", info_box, "The class and its arguments, e.g. \"orvel~ 8 p 0.5 20\"")->required();
  info->add_option("--sr", info_rate, "Sample rate in Hz at creation")
      ->check(CLI::Range(1L, static_cast<long>(INT_MAX)))->capture_default_str();
  info->add_option("--path", info_paths, "Also look for modules in this folder (repeatable)")
      ->allow_extra_args(false)->type_name("DIR")->check(folder);
  info->footer("Examples:\n  norvakit info \"orvel~ 8 p\"\n  norvakit info \"poly.halmo~ 4 8 p\"");

  PlotOptions pl;
  CLI::App* plot = app.add_subcommand(
      "plot", "Draw an object's loudspeaker layout and each outlet's gain as a source goes around.");
  plot->add_option("BOXTEXT", pl.box, "The class and its arguments, e.g. \"orvel~ 8 p\"")->required();
  plot->add_option("-o,--output", pl.output, "The picture to write, PNG or SVG by its extension")
      ->required()->type_name("OUT.png|OUT.svg");
  plot->add_option("--send", pl.sends, "A message to inlet 0 before measuring (repeatable)")
      ->allow_extra_args(false)->type_name("MSG");
  plot->add_option("--distance", pl.distances, "Distances of the source's turns, one chart each")
      ->type_name("D[,D...]")->capture_default_str();
  plot->add_option("--chart", pl.chart, "Gains against the angle (cartesian) or as radii (polar)")
      ->check(CLI::IsMember({"cartesian", "polar"}))->capture_default_str();
  plot->add_flag("-v,--verbose", verbose, verbose_help);
  plot->add_option("--sr", pl.sample_rate, "Sample rate in Hz at creation")
      ->check(CLI::Range(1L, static_cast<long>(INT_MAX)))->capture_default_str();
  plot->add_option("--path", pl.paths, "Also look for modules in this folder (repeatable)")
      ->allow_extra_args(false)->type_name("DIR")->check(folder);
  plot->footer(
      "The gains are read from the object's outlets: a constant 1 on its source\n"
      "inlet (source 1 of poly.halmo~), the source sent around the listener in\n"
      "steps of 2 degrees or less by messages, each read once the glide has ended.\n\n"
      "Examples:\n"
      "  norvakit plot \"orvel~ 8 p\" --distance 0.25,1,2 -o orvel.png\n"
      "  norvakit plot \"halmo~ 6\" --send \"set_offset 1\" --chart polar -o halmo.svg\n"
      "  norvakit plot \"octel~\" -o octel.png\n"
      "  norvakit plot \"poly.halmo~ 3 8 p\" --send \"list 1 1 0\" --send \"list 2 2 120\" -o poly.png");

  std::vector<std::string> list_paths;
  CLI::App* list = app.add_subcommand("list", "List the classes found on the module path, one a line.");
  list->add_option("--path", list_paths, "Also look for modules in this folder (repeatable)")
      ->allow_extra_args(false)->type_name("DIR")->check(folder);

  std::string demo_dir = ".";
  std::vector<std::string> demo_paths;
  bool demo_list = false;
  CLI::App* demo = app.add_subcommand("demo", "Render the built-in examples into a folder.");
  demo->add_option("DIR", demo_dir, "Folder to write into (made if missing)")->capture_default_str();
  demo->add_flag("--list", demo_list, "List the examples and write nothing");
  bool demo_quiet = false;
  auto* demo_quiet_flag = demo->add_flag("-q,--quiet", demo_quiet, "No progress line; errors and warnings still show");
  demo->add_flag("-v,--verbose", verbose, verbose_help)->excludes(demo_quiet_flag);
  demo->footer("Writes per example a WAV file, a PNG plot and a headphone preview (NAME-headphones.wav,\n"
               "through " + std::string(DEFAULT_HRTF) + "), then a table of them.\n\n"
               "Examples:\n  norvakit demo demos\n  norvakit demo --list");
  demo->add_option("--path", demo_paths, "Also look for modules in this folder (repeatable)")
      ->allow_extra_args(false)->type_name("DIR")->check(folder);

  GainsOptions g;
  CLI::App* gains = add_gains_command(app, &g);
  gains->get_option("--path")->check(folder);
  gains->add_flag("-v,--verbose", verbose, verbose_help);

  live::LiveOptions lv;
  CLI::App* live = live::add_live_command(app, &lv);
  live->get_option("--path")->check(folder);
  live->add_flag("-v,--verbose", verbose, verbose_help);

  // The first word that is not an option names the command.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "-h" || word == "--help" || word == "--version") break;
    std::vector<std::string> names{"--help", "--version"};
    if (word.size() > 1 && word[0] == '-')
      return fail("unknown option " + word + did_you_mean(word, names) + " (see --help)");
    names.clear();
    for (const CLI::App* sub : app.get_subcommands(nullptr)) names.push_back(sub->get_name());
    if (std::find(names.begin(), names.end(), word) == names.end())
      return fail("unknown command \"" + word + "\"" + did_you_mean(word, names) + " (see --help)");
    break;
  }
  // CLI11's own exit codes (105, 109...) would tell a script nothing more
  // than "usage error": every error exits 1, help and version 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : FAILED;
  }
  r.hrtf_given = hrtf->count() > 0;
  r.format_given = format->count() > 0;

  if (*render) return render_command(r);
  if (*info) return info_command(info_box, info_rate, info_paths);
  if (*plot) return plot_command(pl);
  if (*list) return list_command(list_paths);
  if (*gains) {
    console_to_stderr();
    add_module_paths(g.paths);
    std::string error;
    return gains_command(g, &error) ? 0 : fail(error + class_hint(g.box));
  }
  if (*live) {
    console_to_stderr();
    add_module_paths(lv.paths);
    std::string error;
    return live::live_command(lv, &error) ? 0 : fail(error + class_hint(lv.boxes.empty() ? "" : lv.boxes[0]));
  }
  if (demo_list) {
    for (const Example& e : examples()) std::printf("%s  %s: %s\n", e.file.c_str(), e.box.c_str(), e.what.c_str());
    return 0;
  }
  return demo_command(demo_dir, demo_paths, demo_quiet);
}

}  // namespace

// What went to standard output counts only once it is written: a full disk
// or a closed pipe under a table or a help text is a failure too.
int main(int argc, char** argv) {
  const int status = run(argc, argv);
  errno = 0;
  if (status == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
    // An earlier failed flush leaves only the error flag, not its errno.
    const int failure = errno;
    std::fprintf(stderr, "norvakit: cannot write standard output: %s\n",
                 failure ? std::strerror(failure) : "a write failed");
    return FAILED;
  }
  return status;
}
