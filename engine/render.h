// One render: an object, its inlet signals and timed messages, streamed
// block by block into a sound file with one channel per outlet.
#pragma once

#include "engine/levels.h"
#include "engine/report.h"
#include "engine/measurement.h"
#include "embedded/runtime/runtime.h"
#include "engine/score.h"
#include "engine/soundfile.h"
#include "engine/sources.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvakit::engine {

struct RenderSettings {
  long sample_rate = 44100;
  long samples = 44100;
  int block = 64;
  embedded::Chain chain = embedded::Chain::Bits64;
  SampleFormat format = SampleFormat::F32;
  bool progress = false;  // a progress line once the render has taken a second
  // Where warnings, the progress line and the object's errors about score
  // events go; nothing is said without it.
  Reporter report;
  // The host's name for an inlet's signal, for messages ("--in"); empty:
  // "inlet N".
  std::string input_option;
  // Sample data above this many bytes is written as RF64: a WAV file's
  // sizes are 32 bits, with room kept for its header.
  long long rf64_above = 0xFFFFFFFFll - 0xFFFFll;
  // On the way to the output and to the headphone preview.
  Level level, preview_level;
};

// What the files received, for a table of them.
struct RenderReport {
  LevelReport output, preview;
};

// A second destination fed the same frames as the output (the headphone
// preview), committed with it.
class FrameTap {
 public:
  virtual ~FrameTap() = default;
  // The destination's gain or normalisation, before the first frame.
  virtual bool set_level(const Level& level, std::string* error) = 0;
  virtual bool write(const double* frames, long count, std::string* error) = 0;
  // `stop` is asked between the chunks of a normalisation.
  virtual bool commit(std::string* error, const std::function<bool()>& stop) = 0;
  // What the file received, once committed; "" or a line for stderr.
  virtual const LevelReport& levels() const = 0;
  virtual std::string level_summary() const = 0;
};

struct Connection {
  int inlet = 0;
  embedded::Source source;
  std::string label;  // for messages, e.g. "--in 2=dc:90"
  // Counted by a file source: reported once when the render ends.
  std::shared_ptr<const NonFinite> non_finite = nullptr;
};

// Events at sample 0 are delivered before the chain is compiled, in order;
// the others before the block that contains them, in order within a block,
// after the running lines have sent their values for that block. The
// output is streamed a block at a time and appears only when the render
// succeeds. Checks inlet numbers against the object. A null output
// writes no multichannel file, else the output is opened once the chain
// compiles (a target planned by plan_output for the object's outlets); a
// tap, already open, is fed the same frames and committed with
// the output. Samples that a file's format could not hold (clipped, beyond
// a float, NaN) are counted and said once per file at the end.
bool render(embedded::Instance& object, const RenderSettings& settings,
            const std::vector<Connection>& inputs, const std::vector<ScoreEvent>& events,
            const OutputTarget* output, std::string* error, RenderReport* report = nullptr,
            FrameTap* binaural = nullptr);
// SIGINT, SIGTERM and SIGHUP stop a render between blocks, so that its
// temporary file is removed.
void stop_renders_on_signals();
bool render_interrupted();

}  // namespace norvakit::engine
