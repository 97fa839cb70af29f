#include "engine/render.h"

#include "engine/cursor.h"
#include "engine/lengths.h"
#include "engine/report.h"
#include "embedded/console_text/macroman.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>
#include <map>

namespace norvakit::engine {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_signal(int) { interrupted = 1; }

std::string inlet_range(const embedded::Instance& object) {
  return object.class_name + " has " +
         (object.inlets == 1 ? std::string("inlet 0") : "inlets 0.." + std::to_string(object.inlets - 1));
}

std::string clock_text(double seconds) {
  // A very slow render's estimate may pass any integer: shown as 999999:59:59.
  const long s = static_cast<long>(std::min(seconds, 3.6e9 - 1) + 0.5);
  char text[32];
  if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// One progress line, redrawn at most five times a second, once the render
// has taken a second: time rendered, speed, time left.
class Progress {
 public:
  Progress(bool on, long total, long rate, const Reporter& report)
      : on_(on && report), total_(total), rate_(static_cast<double>(rate)), report_(report),
        start_(std::chrono::steady_clock::now()) {}
  void update(long done) {
    if (!on_ || done >= total_) return;
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (elapsed < 1.0 || now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double fraction = static_cast<double>(done) / static_cast<double>(total_);
    const double speed = static_cast<double>(done) / rate_ / elapsed;
    const double left = (static_cast<double>(total_ - done) / rate_) / speed;
    constexpr int WIDTH = 24;
    const int filled = static_cast<int>(fraction * WIDTH);
    char line[160];
    std::snprintf(line, sizeof line, "%3d%% [%s%s] %s of %s  %.1fx real time  %s left",
                  static_cast<int>(fraction * 100), std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(WIDTH - filled), '.').c_str(),
                  clock_text(static_cast<double>(done) / rate_).c_str(),
                  clock_text(static_cast<double>(total_) / rate_).c_str(), speed, clock_text(left).c_str());
    report_(Said::Progress, line);
    shown_ = true;
  }
  void clear() {
    if (shown_) report_(Said::ProgressEnd, "");
    shown_ = false;
  }

 private:
  bool on_, shown_ = false;
  long total_;
  double rate_;
  const Reporter& report_;
  std::chrono::steady_clock::time_point start_, last_{};
};

// What the object wrote to the console while score events were delivered:
// each distinct error line once per event, with the place of the event and
// how many times it came back. A line event, delivered before every block,
// would otherwise repeat its error once per block.
class EventErrors {
 public:
  EventErrors(Progress& progress, const Reporter& report) : progress_(progress), report_(report) {}

  // Delivers one message of an event, keeping the error lines it causes.
  void send(embedded::Instance& object, const ScoreEvent& e, int inlet, const std::string& message) {
    Record& r = records_[&e];
    ++r.sends;
    embedded::ConsoleCapture capture([&r](const embedded::ConsoleLine& line) {
      if (line.kind != embedded::ConsoleLine::Error) return false;
      for (Heard& s : r.said)
        if (s.line.text == line.text && s.line.sender == line.sender) return ++s.times, true;
      if (r.said.size() < DISTINCT_MAX) r.said.push_back({line, 1});
      else ++r.others;
      return true;
    });
    embedded::send(object, inlet, message);
  }

  // Prints what an event made the object say, once it sends no more.
  void done(const ScoreEvent& e) {
    auto it = records_.find(&e);
    if (it == records_.end()) return;
    const Record& r = it->second;
    if (!r.said.empty()) progress_.clear();
    for (const Heard& s : r.said) {
      std::string text = e.where + ": " + console_line_text(s.line);
      if (s.times > 1)
        text += " (and " + std::to_string(s.times - 1) + " more time" + (s.times > 2 ? "s" : "") +
                (e.kind == ScoreEvent::Line && s.times == r.sends ? ", once per block)" : ")");
      say(Said::Note, text);
    }
    if (r.others > 0) say(Said::Note, e.where + ": and " + std::to_string(r.others) + " other error lines");
    if (!r.said.empty()) ++refused_;
    records_.erase(it);
  }
  void done_all() {
    while (!records_.empty()) done(*records_.begin()->first);
  }

  // Events whose delivery made the object write an error, running lines
  // included.
  long refused() const {
    long n = refused_;
    for (const auto& [event, r] : records_) n += !r.said.empty();
    return n;
  }
  std::string refusals(const std::string& object_name, const std::string& when = "") const {
    return object_name + " refused " + std::to_string(refused_) + (refused_ == 1 ? " message" : " messages") + when +
           " (above)";
  }

 private:
  static constexpr std::size_t DISTINCT_MAX = 8;  // distinct lines kept per event
  struct Heard {
    embedded::ConsoleLine line;
    long times;
  };
  struct Record {
    long sends = 0, others = 0;
    std::vector<Heard> said;
  };
  void say(Said kind, const std::string& text) const {
    if (report_) report_(kind, text);
  }
  Progress& progress_;
  const Reporter& report_;
  std::map<const ScoreEvent*, Record> records_;
  long refused_ = 0;
};

// Where the blocks of a render start: every `first` samples from 0, and
// from the block that holds each !block event (those before `end`, in time
// order), every N samples. Of several in one block, the last in the file
// holds, as the cursor delivers them in file order.
class BlockPlan {
 public:
  BlockPlan(long first, const std::vector<ScoreEvent>& events, long end) : spans_{{0, first, -1}} {
    std::vector<const ScoreEvent*> sizes;
    for (const ScoreEvent& e : events)
      if (e.kind == ScoreEvent::Block && e.sample < end) sizes.push_back(&e);
    std::stable_sort(sizes.begin(), sizes.end(),
                     [](const ScoreEvent* a, const ScoreEvent* b) { return a->sample < b->sample; });
    for (const ScoreEvent* e : sizes) {
      const Span& last = spans_.back();
      const long from = last.from + (e->sample - last.from) / last.size * last.size, order = e - events.data();
      if (from != last.from) spans_.push_back({from, e->block, order});
      else if (order > last.order) spans_.back().size = e->block, spans_.back().order = order;
    }
  }
  // The length of the block that starts at `start`, a block's first sample.
  long length_at(long start) const {
    return std::prev(std::upper_bound(spans_.begin(), spans_.end(), start,
                                      [](long at, const Span& s) { return at < s.from; }))
        ->size;
  }
  long largest() const {
    long n = 0;
    for (const Span& s : spans_) n = std::max(n, s.size);
    return n;
  }

 private:
  struct Span {
    long from, size;
    long order;  // of its event in the file
  };
  std::vector<Span> spans_;
};

// The object's own messages, for an error about one it does not know.
std::string messages_of(const embedded::Instance& object) {
  std::string out;
  for (const std::string& s : embedded::class_selectors(object.class_name))
    if (embedded::understands(object, embedded::make_message(s, {}))) out += (out.empty() ? "" : " ") + s;
  return out;
}


// What can be known before rendering: each inlet, whether the object has a
// method for each message at all, the length, and that there are outlets.
bool check_render(const embedded::Instance& object, const RenderSettings& settings,
                  const std::vector<Connection>& inputs, const std::vector<ScoreEvent>& events, std::string* error) {
  for (const Connection& c : inputs)
    if (c.inlet >= object.inlets) {
      *error = c.label + ": no inlet " + std::to_string(c.inlet) + " (" + inlet_range(object) + ")";
      return false;
    }
  std::vector<bool> connected(static_cast<std::size_t>(object.inlets));
  for (const Connection& c : inputs) connected[static_cast<std::size_t>(c.inlet)] = bool(c.source);
  for (const ScoreEvent& e : events) {
    const bool connection = e.kind == ScoreEvent::Connect || e.kind == ScoreEvent::Disconnect;
    if (e.kind != ScoreEvent::Send && e.kind != ScoreEvent::Line && !connection) continue;
    if (e.inlet >= object.inlets) {
      *error = (e.inlet_where.empty() ? e.where : e.inlet_where) + ": no inlet " + std::to_string(e.inlet) + " (" +
               inlet_range(object) + ")";
      return false;
    }
    if (connection) {
      if (e.kind == ScoreEvent::Connect && !connected[static_cast<std::size_t>(e.inlet)]) {
        const std::string n = std::to_string(e.inlet);
        *error = e.where + ": !connect in" + n + " connects the signal of " +
                 (settings.input_option.empty() ? "inlet " + n : settings.input_option + " " + n + "=...") +
                 ", and there is none";
        return false;
      }
      continue;
    }
    const embedded::Message m = embedded::parse_message(e.message);
    if (e.sample < settings.samples && !embedded::understands(object, m)) {
      const std::string known = messages_of(object);
      *error = e.where + ": " + object.class_name + " does not understand \"" + m.selector->s_name + "\"" +
               (known.empty() ? std::string() : " (its messages: " + known + ")");
      return false;
    }
  }
  if (settings.samples < 1 || settings.samples > MAX_RENDER_SAMPLES) {
    *error = "cannot render " + std::to_string(settings.samples) + " samples: from 1 to " +
             std::to_string(MAX_RENDER_SAMPLES);
    return false;
  }
  if (object.outlets < 1) {
    *error = object.class_name + " has no signal outlets: nothing to write";
    return false;
  }
  return true;
}

// NaN and infinities read from files pass to the object as they are;
// said once when the render ends, however it ends.
class InputReport {
 public:
  InputReport(const std::vector<Connection>& inputs, const Reporter& report) : inputs_(inputs), report_(report) {}
  ~InputReport() { say(); }
  void say() {
    if (std::exchange(said_, true) || !report_) return;
    for (const Connection& c : inputs_)
      if (c.non_finite && c.non_finite->count > 0)
        report_(Said::Warning, c.label + ": " + std::to_string(c.non_finite->count) +
                                   (c.non_finite->count == 1 ? " sample is" : " samples are") +
                                   " NaN or infinite, the first at sample " + std::to_string(c.non_finite->first) +
                                   "; inlet " + std::to_string(c.inlet) + " received them as they are");
  }

 private:
  const std::vector<Connection>& inputs_;
  const Reporter& report_;
  bool said_ = false;
};

// Score events reach the object through the cursor, their console errors
// kept per event.
struct ToObject : ScoreCursor::Delivery {
  embedded::Instance& object;
  embedded::Runtime& runtime;
  EventErrors& said;
  const std::vector<embedded::Source>& sources;
  bool compiled = false, held = false;
  ToObject(embedded::Instance& o, embedded::Runtime& r, EventErrors& s, const std::vector<embedded::Source>& in)
      : object(o), runtime(r), said(s), sources(in) {}
  void send(const ScoreEvent& e, const std::string& message) override { said.send(object, e, e.inlet, message); }
  void finished(const ScoreEvent& e) override { said.done(e); }
  void set_disabled(bool disabled) override { runtime.set_disabled(disabled); }
  // A connection or a block size that changes after the first compile
  // compiles the chain again at once, as a live host does between blocks.
  void take_event(const ScoreEvent& e) override {
    switch (e.kind) {
      case ScoreEvent::Hold:
      case ScoreEvent::Release: held = e.kind == ScoreEvent::Hold; return;
      case ScoreEvent::Connect:
      case ScoreEvent::Disconnect:
        runtime.connect(e.inlet, sources[static_cast<std::size_t>(e.inlet)], e.kind == ScoreEvent::Connect ? 1 : 0);
        break;
      case ScoreEvent::Block: runtime.set_block_size(e.block); break;
      default: return;
    }
    std::string why;
    if (compiled && !runtime.compile(&why)) throw std::runtime_error("cannot compile the chain: " + why);
  }
};

// An inlet whose first connection event connects it starts without its
// signal (the recording of a source patched in later).
void connect_inputs(embedded::Runtime& runtime, int inlets, const std::vector<Connection>& inputs,
                    const std::vector<ScoreEvent>& events) {
  std::vector<short> counts(static_cast<std::size_t>(inlets), 1);
  std::vector<const ScoreEvent*> changes;
  for (const ScoreEvent& e : events)
    if (e.kind == ScoreEvent::Connect || e.kind == ScoreEvent::Disconnect) changes.push_back(&e);
  std::stable_sort(changes.begin(), changes.end(),
                   [](const ScoreEvent* a, const ScoreEvent* b) { return a->sample < b->sample; });
  for (auto e = changes.rbegin(); e != changes.rend(); ++e)
    counts[static_cast<std::size_t>((*e)->inlet)] = (*e)->kind == ScoreEvent::Connect ? 0 : 1;
  for (const Connection& c : inputs) runtime.connect(c.inlet, c.source, counts[static_cast<std::size_t>(c.inlet)]);
}

// Where the frames go: the output through its level, and the tap.
class Destinations {
 public:
  Destinations(const OutputTarget* output, FrameTap* tap, int channels, const RenderSettings& settings)
      : output_(output),
        tap_(tap),
        level_(channels, output ? output->format : settings.format, settings.level),
        written_(!output                                 ? "the preview"
                 : output->kind == OutputTarget::Stdout ? "standard output"
                                                        : output->name) {}
  // The output opened, the levels ready for the first frame.
  bool open(const RenderSettings& settings, std::string* error) {
    if (output_ && !writer_.open(*output_, error)) return false;
    return (!output_ || level_.prepare(output_->kind == OutputTarget::Stdout ? "" : output_->path, error)) &&
           (!tap_ || tap_->set_level(settings.preview_level, error));
  }
  bool write(const double* frames, long count, std::string* error) {
    const auto to_output = [this](const double* f, long n, std::string* e) { return writer_.write(f, n, e); };
    return (!output_ || level_.write(frames, count, to_output, error)) && (!tap_ || tap_->write(frames, count, error));
  }
  // The tap, then the output; a stop between the chunks of a
  // normalisation says so.
  bool commit(std::string* error) {
    const auto stop = [] { return render_interrupted(); };
    const auto to_output = [this](const double* f, long n, std::string* e) { return writer_.write(f, n, e); };
    if ((tap_ && !tap_->commit(error, stop)) ||
        (output_ && (!level_.finish(to_output, stop, error) || !writer_.commit(error)))) {
      if (render_interrupted()) *error = "interrupted; " + written_ + " not written";
      return false;
    }
    return true;
  }
  // After an interruption at `done` frames.
  std::string interrupted(long done) const {
    return output_ && output_->kind != OutputTarget::File
               ? "interrupted; " + written_ + " received " + std::to_string(done) + " frames, an incomplete file"
               : "interrupted; " + written_ + " not written";
  }
  void say_levels(const Reporter& report) const {
    if (!report) return;
    for (const std::string& line :
         {output_ ? level_.summary(written_) : std::string(), tap_ ? tap_->level_summary() : std::string()})
      if (!line.empty()) report(Said::Warning, line);
  }
  void fill(RenderReport* report) const {
    report->output = level_.report();
    if (tap_) report->preview = tap_->levels();
  }
  // "OUT written" or "OUT and the preview written".
  std::string written() const { return written_ + (tap_ && output_ ? " and the preview" : "") + " written"; }

 private:
  const OutputTarget* output_;
  FrameTap* tap_;
  SoundFileWriter writer_;
  LevelStage level_;
  std::string written_;
};

// The blocks, each after the score's events due before it, until the
// length is written, a write fails or a signal interrupts (an input that
// fails throws).
enum class Ran { Whole, Interrupted, WriteFailed };
Ran run_blocks(embedded::Runtime& runtime, int channels, const RenderSettings& settings, const BlockPlan& plan,
               ScoreCursor& cursor, ToObject& to_object, Destinations& out, Progress& progress, std::string* error) {
  std::vector<double> frames(static_cast<std::size_t>(plan.largest()) * static_cast<std::size_t>(channels));
  for (long done = 0; done < settings.samples;) {
    if (render_interrupted()) {
      *error = out.interrupted(done);
      return Ran::Interrupted;
    }
    const long block = plan.length_at(done);
    cursor.before_block(done, block, to_object);
    // A held block runs nothing and gives silent outlets.
    const bool held = to_object.held;
    if (held) runtime.skip_block();
    else runtime.run_block();
    // The last block runs whole; only the frames asked for are kept.
    const long n = std::min<long>(block, settings.samples - done);
    for (long i = 0; i < n; ++i)
      for (int k = 0; k < channels; ++k)
        frames[static_cast<std::size_t>(i * channels + k)] = held ? 0.0 : runtime.outlet(k, static_cast<int>(i));
    if (!out.write(frames.data(), n, error)) return Ran::WriteFailed;
    done += n;
    progress.update(done);
  }
  return Ran::Whole;
}

}  // namespace

void stop_renders_on_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

bool render_interrupted() { return interrupted != 0; }

bool render(embedded::Instance& object, const RenderSettings& settings,
            const std::vector<Connection>& inputs, const std::vector<ScoreEvent>& events,
            const OutputTarget* output, std::string* error, RenderReport* report,
            FrameTap* binaural) {
  if (!check_render(object, settings, inputs, events, error)) return false;
  InputReport input_report(inputs, settings.report);

  embedded::Runtime runtime(object);
  runtime.set_chain(settings.chain);
  runtime.set_block_size(settings.block);
  const BlockPlan plan(runtime.block_size(), events, settings.samples);
  connect_inputs(runtime, object.inlets, inputs, events);
  std::vector<embedded::Source> source_of(static_cast<std::size_t>(object.inlets));
  for (const Connection& c : inputs) source_of[static_cast<std::size_t>(c.inlet)] = c.source;

  PastEnd past;
  for (const ScoreEvent& e : events)
    if (e.sample >= settings.samples) past.add(e);
  if (past.count > 0 && settings.report) settings.report(Said::Warning, past_end_warning(past, settings.samples));
  Progress progress(settings.progress, settings.samples, settings.sample_rate, settings.report);
  EventErrors said(progress, settings.report);
  ToObject to_object(object, runtime, said, source_of);
  ScoreCursor cursor(events, settings.samples);
  cursor.before_block(0, 1, to_object);
  // A message refused at time 0 is known before anything is written.
  if (said.refused() > 0) {
    said.done_all();
    *error = said.refusals(object.class_name, " at time 0") + "; nothing written";
    return false;
  }
  std::string why;
  if (!runtime.compile(&why)) {
    *error = "cannot compile the chain: " + why;
    return false;
  }
  to_object.compiled = true;

  Destinations out(output, binaural, object.outlets, settings);
  if (!out.open(settings, error)) return false;
  Ran ran = Ran::Interrupted;
  try {
    ran = run_blocks(runtime, object.outlets, settings, plan, cursor, to_object, out, progress, error);
  } catch (const std::exception& e) {  // an input that fails mid-render
    *error = e.what();
  }
  // The lines still running, unless a write failed: then only that is said.
  if (ran != Ran::WriteFailed) said.done_all();
  progress.clear();
  if (ran != Ran::Whole || !out.commit(error)) return false;
  input_report.say();  // the causes first
  out.say_levels(settings.report);
  if (report) out.fill(report);
  // The render is the object's, kept; the score did not all take effect.
  if (said.refused() > 0) {
    *error = out.written() + ", but " + said.refusals(object.class_name);
    return false;
  }
  return true;
}

}  // namespace norvakit::engine
