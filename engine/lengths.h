// Render lengths as a user writes them, in samples or in seconds, converted
// exactly and checked against the longest render before anything uses them.
#pragma once

#include <string>
#include <string_view>

namespace norvakit::engine {

// The longest render, in samples: 2^62 leaves room for a block beyond the
// end and for every sum of a position and a block size in the render loop.
inline constexpr long MAX_RENDER_SAMPLES = 1L << 62;

// "N": a whole number of samples, 1 to MAX_RENDER_SAMPLES. False with a
// one-line reason naming the option (the host's name for the setting)
// otherwise.
bool parse_samples(const std::string& option, std::string_view text, long* samples, std::string* error);

// "S" at a sample rate of 1 Hz or more: decimal seconds with an
// optional exponent ("8", "3600.5", "1e6"), a unit ("250ms", "1.5s",
// "2min", "1h") or a clock ("1:30", "1:00:00.5"); rounded down to a whole
// sample, exactly (0.1 s at 44100 Hz is 4410 samples). False with a reason
// for text that is none of these, a length under one sample, or one above
// MAX_RENDER_SAMPLES.
bool parse_seconds(const std::string& option, std::string_view text, long sample_rate, long* samples,
                   std::string* error);

}  // namespace norvakit::engine
