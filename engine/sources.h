// Signals for the object's inlets.
#pragma once

#include "embedded/runtime/runtime.h"
#include "engine/soundfile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace norvakit::engine {

embedded::Source sine(double hz, long sample_rate);  // amplitude 1, phase 0 at sample 0
// Uniform in [-1, 1) from a fixed seed: the same samples on every run.
embedded::Source noise(std::uint64_t seed = 0x9E3779B97F4A7C15ull);
// From `from` at sample 0 towards `to` at sample `length`, then held.
embedded::Source ramp(double from, double to, long length);
// From `from` up to (not reaching) `to`, `hz` times a second, phase 0 at
// sample 0: a turning angle when from..to spans 360 degrees.
embedded::Source saw(double hz, double from, double to, long sample_rate);
// Samples of a file that were NaN or infinite, as the render read them.
struct NonFinite {
  std::uint64_t count = 0;
  long first = -1;  // the render's sample index of the first, -1 for none
};
// The file's samples as they are; each one that is not finite is counted
// in `seen` when given.
embedded::Source file(std::shared_ptr<SoundFileReader> reader, std::shared_ptr<NonFinite> seen = nullptr);

// One input: "N=SRC" with SRC a sound file (FILE or FILE:C for its channel
// C, from 1), dc:V, sine:HZ, ramp:A:B:SECONDS, saw:HZ:A:B or noise.
struct InputRequest {
  enum Kind { File, Dc, Sine, Ramp, Saw, Noise };
  int inlet = 0;
  Kind kind = Dc;
  double value = 0;  // the level of dc, the frequency of sine and saw, the seconds of ramp
  double from = 0, to = 0;  // the ends of ramp and saw
  std::shared_ptr<SoundFileReader> reader;  // a file, opened by parse_input
  std::shared_ptr<NonFinite> non_finite;  // a file's samples that were not finite, counted as read
  std::string text;  // SRC as written
};

// False with a reason when the text is malformed, a number is beyond a
// double or the file unreadable.
bool parse_input(const std::string& option, std::string_view arg, InputRequest* request, std::string* error);
// Finite samples from the finite arguments that parse_input accepts; a
// file's samples as they are.
embedded::Source make_source(const InputRequest& request, long sample_rate);
// The largest magnitude that a built-in source writes (its level, the
// larger end, 1 for sine and noise); infinity for a file.
double largest_magnitude(const InputRequest& request);

}  // namespace norvakit::engine
