#include "cli/commands/commands.h"

#include "cli/commands/command.h"
#include "cli/outputs.h"
#include "engine/lengths.h"
#include "engine/levels.h"
#include "engine/measurement.h"
#include "engine/output.h"
#include "engine/render.h"
#include "engine/score.h"
#include "engine/sources.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace norvakit {

using namespace norvakit::engine;
namespace {

// NORVAKIT_RF64_ABOVE=BYTES lowers the size at which a render switches to
// RF64, so that the switch can be tried without writing 4 GiB.
void rf64_threshold(RenderSettings* settings) {
  // The value counts only if the whole text is a number of at least 0: "1000" sets the threshold
  // to 1000, while "1k", "-5" or an empty value leave the setting as it was.
  if (const char* v = std::getenv("NORVAKIT_RF64_ABOVE")) {
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    if (end != v && *end == 0 && n >= 0) settings->rf64_above = n;
  }
}


// Refuses an --in on an inlet from which the object reads no signal;
// inlets past its last are left for render() to report.
bool signal_inputs(const std::string& box, long sample_rate, const std::vector<InputRequest>& requests,
                   std::string* error) {
  // One flag per inlet, true where the object reads a signal.
  std::vector<bool> reads;
  {
    // The probe is a short-lived instance, separate from the one that renders. It is destroyed
    // before the closing brace ends Probing, and only the flags outlive the block.
    Probing probing(box);
    embedded::Instance* probe = probing.create(sample_rate, error);
    if (!probe) return false;
    reads = signal_inlets(*probe);
    embedded::destroy(probe);
  }
  std::string takes;  // "1..4", "0, 2"
  // Each pass takes one run of signal inlets, i to j - 1, or steps over a single message inlet,
  // for which the inner loop stops at once with j = i + 1.
  for (std::size_t i = 0, j; i < reads.size(); i = j) {
    for (j = i + 1; reads[i] && j < reads.size() && reads[j];) ++j;
    if (!reads[i]) continue;
    // Three or more in a row become a range, two are listed singly. Flags 1,1,1,1 give "0..3", 1,1
    // give "0, 1", and 1,0,1 give "0, 2".
    takes += (takes.empty() ? "" : ", ") + std::to_string(i) + (j - i > 2 ? ".." + std::to_string(j - 1) : "");
    if (j - i == 2) takes += ", " + std::to_string(i + 1);
  }
  // The size test comes first in the && so that reads is not indexed past its end.
  for (const InputRequest& r : requests)
    if (static_cast<std::size_t>(r.inlet) < reads.size() && !reads[static_cast<std::size_t>(r.inlet)]) {
      *error = "--in " + std::to_string(r.inlet) + "=" + r.text + ": inlet " + std::to_string(r.inlet) + " of \"" +
               box + "\" takes messages, not a signal (" +
               (takes.empty() ? "it has no signal inlets" : "signal inlets: " + takes) + ")";
      return false;
    }
  return true;
}

// -o, and the headphone preview's options where it is built; the --hrtf
// option (null without the preview).
CLI::Option* add_output_options(CLI::App* render, RenderOptions* o) {
  render->add_option("-o,--output", o->output,
                     "The sound file to write (one channel per outlet), its type by its extension; - for stdout")
      ->type_name("OUT.wav");
#ifndef NORVAKIT_HAS_PREVIEW
  return nullptr;
#else
  render->add_option("--binaural", o->binaural, "Also (or only) a 2-channel headphone preview of the outlets")
      ->type_name("FILE.wav");
  o->hrtf = DEFAULT_HRTF;
  auto* hrtf = render
                   ->add_option("--hrtf", o->hrtf, "The head-related impulse responses of the preview (with --binaural)")
                   ->type_name("FILE.sofa")->capture_default_str();
  render->add_option("--layout", o->layout,
                     "The preview's loudspeaker directions, one per outlet, in degrees from +x towards +y "
                     "(default: the object's own layout)")
      ->type_name("AZ[/EL],...");
  return hrtf;
#endif
}

// What reaches the object: signals, a score, messages at time 0.
void add_input_options(CLI::App* render, RenderOptions* o) {
  render->add_option("--in", o->inputs, "Connect a signal to inlet N (repeatable; see below)")
      ->allow_extra_args(false)->type_name("N=SRC");
  render->add_option("--score", o->score, "Timed messages, one event a line (see below)")->type_name("FILE");
  render->add_option("--send", o->sends, "A message to inlet 0 at time 0 (repeatable)")
      ->allow_extra_args(false)->type_name("MSG");
}

// The render's length, rate, blocks and chain.
void add_length_options(CLI::App* render, RenderOptions* o) {
  auto* samples = render->add_option("--samples", o->samples, "Length in samples")->type_name("N");
  render->add_option("--seconds", o->seconds,
                     "Length: seconds (8, 3600.5, 1e6), 250ms, 2min, 1h or 1:30:00 (default: the longest file "
                     "input, else 1 s; a pipe input needs a length)")
      ->excludes(samples)->type_name("S");
  render->add_option("--sr", o->sample_rate, "Sample rate in Hz (default: the first file input's, else 44100)")
      ->check(CLI::Range(1L, static_cast<long>(INT_MAX)))->type_name("HZ");
  render->add_option("--block", o->block, "Block size in samples")->check(CLI::Range(1, 65536))->capture_default_str();
  render->add_option("--chain", o->chain, "Signal chain: 64 or 32 bits")
      ->check(CLI::IsMember({"64", "32"}))->capture_default_str();
}

// What the files hold: levels, sample format, file type; the --format option.
CLI::Option* add_file_options(CLI::App* render, RenderOptions* o) {
  auto* gain = render->add_option("--gain", o->gain, "Gain in dB on every outlet, and on the preview")->type_name("DB");
  render->add_option("--normalize", o->normalize,
                     "Bring each file's peak to 0 dBFS, or to DB (the render is kept in a temporary file of 8 "
                     "bytes a sample until its peak is known)")
      ->expected(0, 1)->default_str("0")->type_name("[DB]")->excludes(gain);
  auto* format = render->add_option("--format", o->format,
                                    "Samples: f32, f64 (float), s24, s16 (integer, clipped; a warning says how many)")
      ->check(CLI::IsMember({"f32", "f64", "s24", "s16"}))->capture_default_str();
  render->add_option("--type", o->type, "The file type of -o, whatever its extension (see below)")
      ->check(CLI::IsMember(container_types()))->type_name("TYPE");
  return format;
}

// The help's end: examples, sources, the score, outputs, levels.
std::string render_footer() {
  return       "Examples:\n"
      "  # a sine turning once every 4 s around a ring of 8 (inlets: source, distance, angle)\n"
      "  norvakit render \"orvel~ 8 p\" --in 0=sine:440 --in 1=dc:1 --in 2=saw:0.25:0:360 --seconds 8 -o turn.wav\n"
      "  # channel 2 of a stereo file, moved by a score\n"
      "  norvakit render \"halmo~ 8 p\" --in 0=voice.wav:2 --score moves.txt -o voice-8.wav\n"
#ifdef NORVAKIT_HAS_PREVIEW
      "  # the first example on headphones: each outlet heard from its loudspeaker's place\n"
      "  norvakit render \"orvel~ 8 p\" --in 0=sine:440 --in 1=dc:1 --in 2=saw:0.25:0:360 --seconds 8 --binaural turn-hp.wav\n"
#endif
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
      "  TIME !hold|!release     run no block and give silent outlets, or run again\n"
      "  TIME !connect inN|!disconnect inN\n"
      "                          give inlet N the signal of its --in, or take it away,\n"
      "                          and recompile; an inlet whose first such event is\n"
      "                          !connect starts without it\n"
      "  TIME !block N           blocks of N samples from here on, recompiled\n"
      "  (norvakit live --record writes these where a take had them.)\n"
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
#ifdef NORVAKIT_HAS_PREVIEW
      "--binaural FILE.wav: each outlet convolved with the measured head-related\n"
      "responses nearest to its loudspeaker (the listener faces +y, +x to the right),\n"
      "summed into two channels (scaled only by --gain or --normalize), the responses'\n"
      "ringing appended. The directions are the object's own layout at creation (octel~: its\n"
      "cube corners); --layout gives others, e.g. --layout 112.5,67.5,22.5,-22.5.\n"
      "--hrtf and --layout need --binaural.\n\n"
#endif
      "Levels: samples that a file cannot hold (integers beyond full scale,\n"
      "floats beyond their range, NaN) are clipped, held at the largest float or\n"
      "kept, and one warning per file at the end says how many, the peak and the\n"
      "--gain that avoids clipping. --normalize -1 brings each file's peak to -1 dBFS.\n"
      "--seconds takes 8, 3600.5, 1e6, 250ms, 2min, 1h or 1:30:00; a render holds\n"
      "at most 2^62 samples.\n\n"
      "The object's console errors go to stderr as they happen, even with -q; its\n"
      "posts (module banners, get_info reports) only with -v. A warning says when\n"
      "the object has other counts than its box text asks (\"orvel~ 100\" has 4).\n\n" +
      module_dirs_help();
}

}  // namespace

CLI::App* add_render_command(CLI::App& app, RenderOptions* o) {
  CLI::App* render = app.add_subcommand("render", "Render an object's outlets into a sound file.");
  render->add_option("BOXTEXT", o->box, "The class and its arguments, e.g. \"orvel~ 8 p\"")->required();
  CLI::Option* hrtf = add_output_options(render, o);
  add_input_options(render, o);
  add_length_options(render, o);
  CLI::Option* format = add_file_options(render, o);
  add_path_option(render, &o->paths);
  auto* quiet = render->add_flag("-q,--quiet", o->quiet,
                                 "No progress line (it shows only on a terminal, after a second); errors and "
                                 "warnings still show");
  add_verbose_flag(render)->excludes(quiet);
  render->footer(render_footer());
  // Whether --hrtf and --format were given, not only their defaults.
  render->final_callback([o, hrtf, format] {
    o->hrtf_given = hrtf && hrtf->count() > 0;
    o->format_given = format->count() > 0;
  });
  return render;
}

namespace {

// Refusals that need nothing read: the preview's options without it, and
// nothing to write.
bool check_destinations(const RenderOptions& o, std::string* error) {
  if (o.binaural.empty() && (o.hrtf_given || !o.layout.empty())) {
    *error = std::string(o.hrtf_given ? "--hrtf" : "--layout") +
             " sets up the headphone preview: give --binaural FILE.wav as well";
    return false;
  }
  if (o.output.empty() && o.binaural.empty()) {
#ifdef NORVAKIT_HAS_PREVIEW
    *error = "nothing to write: give -o OUT.wav, --binaural FILE.wav or both";
#else
    *error = "nothing to write: give -o OUT.wav";
#endif
    return false;
  }
  return true;
}

// Every file the run reads, with the option that names it: no output may
// be one of them.
std::vector<std::pair<std::string, std::string>> files_read(const RenderOptions& o) {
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
  return reads;
}

// Each --in parsed, its file opened; one source an inlet.
bool parse_inputs(const RenderOptions& o, std::vector<InputRequest>* requests, std::string* error) {
  for (const std::string& arg : o.inputs) {
    InputRequest request;
    if (!parse_input("--in", arg, &request, error)) return false;
    for (const InputRequest& other : *requests)
      if (other.inlet == request.inlet) {
        *error = "--in " + arg + ": inlet " + std::to_string(request.inlet) + " is already connected to " + other.text;
        return false;
      }
    requests->push_back(std::move(request));
  }
  return true;
}

// The rate (--sr, else the first file's, else 44100) and the length
// (--samples, --seconds, else the longest file, else a second).
bool settle_length(const RenderOptions& o, const std::vector<InputRequest>& requests, RenderSettings* settings,
                   std::string* error) {
  settings->sample_rate = o.sample_rate;
  long longest = -1;
  for (const InputRequest& s : requests)
    if (s.reader) {
      if (settings->sample_rate == 0) settings->sample_rate = s.reader->rate();
      // A pipe's header cannot tell how long it will run.
      if (s.reader->stream() && o.samples.empty() && o.seconds.empty()) {
        *error = "--in " + std::to_string(s.inlet) + "=" + s.text +
                 ": a pipe, whose length is not known until it ends: give --samples or --seconds";
        return false;
      }
      if (!s.reader->stream()) longest = std::max(longest, s.reader->frames());
    }
  if (settings->sample_rate == 0) settings->sample_rate = 44100;
  for (const InputRequest& s : requests)
    if (s.reader && s.reader->rate() != settings->sample_rate)
      std::fprintf(stderr, "norvakit: warning: %s is at %d Hz, the render at %ld Hz; it is not resampled\n",
                   s.text.c_str(), s.reader->rate(), settings->sample_rate);
  if (!o.samples.empty()) return parse_samples("--samples", o.samples, &settings->samples, error);
  if (!o.seconds.empty()) return parse_seconds("--seconds", o.seconds, settings->sample_rate, &settings->samples, error);
  if (longest == 0) {
    *error = "the file inputs are empty: give --samples or --seconds";
    return false;
  }
  settings->samples = longest > 0 ? longest : settings->sample_rate;
  return true;
}

// The chain, which built-in levels it can carry, the sample format and
// the levels of both files.
bool settle_levels(const RenderOptions& o, const std::vector<InputRequest>& requests, RenderSettings* settings,
                   std::string* error) {
  settings->chain = o.chain == "32" ? embedded::Chain::Bits32 : embedded::Chain::Bits64;
  // The 32-bit chain's buffers are floats: a larger level would arrive as
  // an infinity.
  if (settings->chain == embedded::Chain::Bits32)
    for (const InputRequest& s : requests)
      if (largest_magnitude(s) > FLT_MAX && s.kind != InputRequest::File) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", largest_magnitude(s));
        *error = "--in " + std::to_string(s.inlet) + "=" + s.text + ": " + text +
                 " is beyond the 32-bit chain's floats (about 3.4e38); use --chain 64";
        return false;
      }
  settings->format = o.format == "f64"   ? SampleFormat::F64
                     : o.format == "s24" ? SampleFormat::S24
                     : o.format == "s16" ? SampleFormat::S16
                                         : SampleFormat::F32;
  settings->level.gain_option = "--gain";
  settings->level.normalize_option = "--normalize";
  if (!o.gain.empty() && !parse_decibels("--gain", o.gain, &settings->level.gain_db, error)) return false;
  if (!o.normalize.empty()) {
    settings->level.normalize = true;
    if (!parse_decibels("--normalize", o.normalize, &settings->level.peak_db, error)) return false;
  }
  settings->preview_level = settings->level;
  return true;
}

// The --send messages, then the score's events before the end.
bool read_events(const RenderOptions& o, const RenderSettings& settings, std::vector<ScoreEvent>* events,
                 std::string* error) {
  for (const std::string& m : o.sends) {
    if (m.find_first_not_of(" \t") == std::string::npos) {
      *error = "--send: empty message";
      return false;
    }
    ScoreEvent e;
    e.where = "--send \"" + m + "\"";
    e.message = m;
    events->push_back(std::move(e));
  }
  PastEnd past;
  if (!o.score.empty() && !read_score(o.score, settings.sample_rate, settings.samples, events, &past, error,
                                      "give the inlet a signal (--in N=FILE)"))
    return false;
  if (past.count > 0) std::fprintf(stderr, "norvakit: warning: %s\n", past_end_warning(past, settings.samples).c_str());
  return true;
}

#ifdef NORVAKIT_HAS_PREVIEW
using Preview = BinauralWriter;
bool open_preview(Preview& preview, const OutputTarget& target, std::string* error) {
  return preview.open(target, error);
}

// The headphone preview's mix, from the object's layout or --layout.
bool make_preview(const RenderOptions& o, long sample_rate, std::unique_ptr<BinauralWriter>* preview,
                  std::string* error) {
  std::vector<std::pair<int, Direction>> directions;
  if (!o.layout.empty() && !parse_layout("--layout", o.layout, &directions, error)) return false;
  std::unique_ptr<Hrtf> hrtf = Hrtf::open(o.hrtf, static_cast<int>(sample_rate), error);
  if (!hrtf) {
    *error = "--hrtf: " + *error;
    return false;
  }
  int outlets = 0;
  if (!object_directions(o.box, sample_rate, o.layout.empty() ? &directions : nullptr, &outlets, error)) {
    *error += class_hint(o.box);
    return false;
  }
  if (!o.layout.empty() && directions.size() != static_cast<std::size_t>(outlets)) {
    *error = "--layout " + o.layout + ": " + std::to_string(directions.size()) + " directions for the " +
             std::to_string(outlets) + " outlets of \"" + o.box + "\" (one per outlet)";
    return false;
  }
  *preview = std::make_unique<BinauralWriter>(std::make_unique<BinauralMix>(*hrtf, outlets, directions));
  return true;
}
#else
// Without the preview there is no --binaural: none is ever made.
using Preview = FrameTap;
bool open_preview(Preview&, const OutputTarget&, std::string*) { return true; }
bool make_preview(const RenderOptions&, long, std::unique_ptr<Preview>*, std::string*) { return true; }
#endif

}  // namespace

int run_render(const RenderOptions& o) {
  std::string error;
  if (!check_destinations(o, &error)) return fail(error);
  // Where the render goes is settled before anything is read or written.
  OutputTarget out, hp;
  if (!resolve_outputs(o.output, o.type, o.binaural, files_read(o), &out, &hp, &error)) return fail(error);
  std::vector<InputRequest> requests;
  RenderSettings settings;
  std::vector<ScoreEvent> events;
  if (!parse_inputs(o, &requests, &error) || !settle_length(o, requests, &settings, &error)) return fail(error);
  settings.block = o.block;
  settings.progress = show_progress(o.quiet);
  settings.report = say_on_stderr;
  settings.input_option = "--in";
  rf64_threshold(&settings);
  if (!settle_levels(o, requests, &settings, &error) || !read_events(o, settings, &events, &error))
    return fail(error);

  console_to_stderr();
  add_module_paths(o.paths);
  if (!requests.empty() && !signal_inputs(o.box, settings.sample_rate, requests, &error))
    return fail(error + class_hint(o.box));
  std::unique_ptr<Preview> preview;
  if (!o.binaural.empty() && !make_preview(o, settings.sample_rate, &preview, &error)) return fail(error);
  embedded::Instance* object = create_object(o.box, settings.sample_rate, &error);
  if (!object) return fail(error + class_hint(o.box));
  for (const std::string& note : count_notes(o.box, *object))
    std::fprintf(stderr, "norvakit: warning: %s\n", note.c_str());
  if (object->outlets > 0 &&
      (!plan_outputs(o.output.empty() ? nullptr : &out, object->outlets, preview ? &hp : nullptr, settings.sample_rate,
                     settings.samples, settings.format, o.format_given, settings.rf64_above,
                     settings.level.normalize || settings.preview_level.normalize, o.quiet, &error) ||
       (preview && !open_preview(*preview, hp, &error)))) {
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

}  // namespace norvakit
