// Sound files as the tests write them to feed a host and read back what it
// wrote, through libsndfile.
#pragma once

#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sound {

// A file read whole: its header and its samples, interleaved. Float files
// come back exactly, NaN and infinities included; integer files with full
// scale as 1.0, as a player hears them.
struct Sound {
  SF_INFO info{};
  std::vector<double> frames;
  std::string error;  // why the file was not read whole; empty when it was

  double at(long frame, int channel) const {
    return frames[static_cast<std::size_t>(frame * info.channels + channel)];
  }
  // Channel by channel, each as T (float gives a 32-bit file's samples as stored).
  template <class T = double>
  std::vector<std::vector<T>> channels() const {
    std::vector<std::vector<T>> out(static_cast<std::size_t>(info.channels));
    for (std::size_t i = 0; i < frames.size(); ++i)
      out[i % out.size()].push_back(static_cast<T>(frames[i]));
    return out;
  }
  double peak() const;
};

// Reads the file whole; the test fails, and `error` says why, when it cannot.
Sound read_sound(const std::filesystem::path& path);

// Writes `frames` (interleaved, `channels` samples a frame) as a file of
// `format` at `rate`; the test fails when the file cannot be written.
void write_sound(const std::filesystem::path& path, int channels, int rate, const std::vector<double>& frames,
                 int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT);

// `count` frames, each holding `frame` (one value a channel).
std::vector<double> repeated(const std::vector<double>& frame, long count);

}  // namespace sound
