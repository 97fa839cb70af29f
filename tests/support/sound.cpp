#include "tests/support/sound.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sound {

double Sound::peak() const {
  double p = 0;
  for (double x : frames) p = std::max(p, std::abs(x));
  return p;
}

Sound read_sound(const std::filesystem::path& path) {
  Sound s;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &s.info);
  if (!f) {
    s.error = path.string() + ": " + sf_strerror(nullptr);
    s.info = SF_INFO{};
    ADD_FAILURE() << "cannot read " << s.error;
    return s;
  }
  s.frames.resize(static_cast<std::size_t>(s.info.frames * s.info.channels));
  if (sf_readf_double(f, s.frames.data(), s.info.frames) != s.info.frames) {
    s.error = path.string() + ": short read";
    ADD_FAILURE() << s.error;
  }
  sf_close(f);
  return s;
}

void write_sound(const std::filesystem::path& path, int channels, int rate, const std::vector<double>& frames,
                 int format) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  const sf_count_t count = static_cast<sf_count_t>(frames.size()) / channels;
  EXPECT_EQ(sf_writef_double(f, frames.data(), count), count) << path;
  sf_close(f);
}

std::vector<double> repeated(const std::vector<double>& frame, long count) {
  std::vector<double> out;
  out.reserve(frame.size() * static_cast<std::size_t>(count));
  for (long i = 0; i < count; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

}  // namespace sound
