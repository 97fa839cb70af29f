// Levels of a render's output files: a gain or a normalisation applied on
// the way to the file, and what the sample format could not hold (integer
// samples clipped, floats beyond their range, NaN and infinities), counted
// for one line at the end.
#pragma once

#include "engine/soundfile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvakit::engine {

struct Level {
  double gain_db = 0;      // applied to every sample
  bool normalize = false;  // instead of the gain: the peak brought to peak_db dBFS
  double peak_db = 0;
  // The host's names of the two settings, for the messages that suggest
  // them; empty: "the normalisation", and no suggestion.
  std::string gain_option, normalize_option;
};

// "--gain DB" / "--normalize DB": a finite number of decibels whose factor
// is neither 0 nor infinite. False with a reason naming the option.
bool parse_decibels(const std::string& option, const std::string& text, double* db, std::string* error);

// What one file received.
struct LevelReport {
  std::vector<double> peaks;   // per channel, the largest finite magnitude as written, before any clipping
  std::uint64_t clipped = 0;   // samples beyond the format's range: clipped, or held at the largest float
  std::uint64_t non_finite = 0;  // NaN or infinite, written as they are
  double gain_db = 0;          // the gain applied (found by a normalisation)
  bool silent = false;         // a normalisation found no signal to scale
  double peak() const;         // over the channels
};

// Writes frames to `sink` through a level. A normalisation keeps the
// frames in an unnamed temporary file (8 bytes a sample) until finish()
// knows the peak. Used on the render's thread only.
class LevelStage {
 public:
  using Sink = std::function<bool(const double* frames, long count, std::string* error)>;
  LevelStage(int channels, SampleFormat format, const Level& level);
  ~LevelStage();
  LevelStage(const LevelStage&) = delete;
  LevelStage& operator=(const LevelStage&) = delete;

  // For a normalisation, the temporary file goes into the folder of
  // `beside` (a file's path), or the system's temporary folder when that
  // is empty (standard output), a device or a pipe. False with a reason.
  bool prepare(const std::string& beside, std::string* error);
  bool write(const double* frames, long count, const Sink& sink, std::string* error);
  // Sends what was kept, scaled; false on an interruption between chunks
  // (`stop`) or a failed write.
  bool finish(const Sink& sink, const std::function<bool()>& stop, std::string* error);
  const LevelReport& report() const { return report_; }
  // One line for stderr, or "" when all went in as it came out.
  std::string summary(const std::string& name) const;

 private:
  void scale(const double* in, long count, double* out);
  std::string normalisation() const;  // the setting's name, for messages
  class Spool;
  int channels_;
  SampleFormat format_;
  Level level_;
  double factor_ = 1, peak_in_ = 0, target_ = 1;
  std::unique_ptr<Spool> spool_;
  std::vector<double> in_peaks_, saved_peaks_;  // before the gain; at the start of a block
  std::vector<double> scratch_;
  LevelReport report_;
};

}  // namespace norvakit::engine
