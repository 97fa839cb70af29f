// A headphone preview of a render: each outlet heard as a loudspeaker at its
// place around the listener, through the head-related impulse responses of
// a SOFA file (libmysofa), convolved with FFTW by overlap-add a chunk at a
// time, so that memory stays bounded whatever the length.
#pragma once

#include "engine/levels.h"
#include "engine/render.h"
#include "engine/measurement.h"
#include "engine/soundfile.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct MYSOFA_EASY;

namespace norvakit::engine {

inline const char* const DEFAULT_HRTF = "/usr/share/libmysofa/default.sofa";

// A direction in the objects' convention: +x right, +y front, +z up; any
// length but 0.
struct Direction {
  double x = 0, y = 1, z = 0;
};

class Hrtf {
 public:
  // The set in `path`, resampled to `rate` when it was measured at another,
  // its levels as measured. nullptr with a reason when the file is missing
  // or not a SOFA set that libmysofa reads.
  static std::unique_ptr<Hrtf> open(const std::string& path, int rate, std::string* error);
  ~Hrtf();
  Hrtf(const Hrtf&) = delete;
  Hrtf& operator=(const Hrtf&) = delete;

  // The measured pair nearest to the direction, each ear's delay put in
  // front of its response as whole samples.
  void pair(const Direction& d, std::vector<double>* left, std::vector<double>* right) const;
  int rate() const { return rate_; }

 private:
  Hrtf() = default;
  MYSOFA_EASY* easy_ = nullptr;
  int length_ = 0, rate_ = 0;
  double radius_ = 1;  // of the measured positions
};

// The loudspeakers' directions: each outlet's from the object's layout
// (its default ring at elevation 0, or octel~'s cube corners). Outlets
// without a loudspeaker get none and are left out of the mix.
std::vector<std::pair<int, Direction>> directions_of(const std::vector<Speaker>& speakers);

// "90,45,0" (azimuths in degrees, from +x towards +y) or "90/0,45/35"
// (azimuth/elevation): one per outlet from outlet 0. False with a reason
// that names `option`, the host's name for the setting.
bool parse_layout(const std::string& option, const std::string& text, std::vector<std::pair<int, Direction>>* out,
                  std::string* error);

// Sums every outlet through its pair into two channels.
class BinauralMix {
 public:
  BinauralMix(const Hrtf& hrtf, int outlets, const std::vector<std::pair<int, Direction>>& directions);
  ~BinauralMix();
  BinauralMix(const BinauralMix&) = delete;
  BinauralMix& operator=(const BinauralMix&) = delete;

  // Interleaved frames of `outlets` channels in; interleaved stereo frames
  // out, as many as went in, delayed by nothing.
  void process(const double* frames, long count, std::vector<double>* stereo);
  // What the responses still ring with after the last frame (the
  // responses' length less one, in stereo frames).
  void tail(std::vector<double>* stereo);

 private:
  void run_chunk(long count, std::vector<double>* stereo);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A stereo file written beside a render, through a temporary file that
// becomes the output only on commit.
class BinauralWriter : public FrameTap {
 public:
  BinauralWriter(std::unique_ptr<BinauralMix> mix) : mix_(std::move(mix)) {}
  // `option` names the path in messages (the host's name for the output).
  bool open(const std::string& option, const std::string& path, int rate, SampleFormat format, std::string* error);
  bool open(const OutputTarget& target, std::string* error);  // planned for 2 channels
  // The preview's gain or normalisation (default: as mixed), after open.
  bool set_level(const Level& level, std::string* error) override;
  bool write(const double* frames, long count, std::string* error) override;
  // The responses' ringing after the render is kept: the file runs that
  // much longer than the render. `stop` is asked between the chunks of a
  // normalisation.
  bool commit(std::string* error, const std::function<bool()>& stop = nullptr) override;
  // What the preview's file received, once committed; "" or a line for stderr.
  const LevelReport& levels() const override { return level_->report(); }
  std::string level_summary() const override { return level_->summary(name_); }

 private:
  std::unique_ptr<BinauralMix> mix_;
  SoundFileWriter file_;
  std::unique_ptr<LevelStage> level_;
  std::string name_, beside_;  // for messages; where a normalisation keeps its frames
  SampleFormat format_ = SampleFormat::F32;
  std::vector<double> stereo_;
};

}  // namespace norvakit::engine
