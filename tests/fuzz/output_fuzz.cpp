// The size arithmetic of an output: any channel count, rate, length,
// sample format and container, planned for a file and for a pipe. The
// sanitizers catch an overflow; a plan that succeeds must hold its exact
// size.
#include "engine/output.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace norvakit;
using namespace norvakit::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 26) return 0;
  std::int32_t channels, rate;
  std::int64_t frames, rf64_above;
  std::memcpy(&channels, data, 4);
  std::memcpy(&rate, data + 4, 4);
  std::memcpy(&frames, data + 8, 8);
  std::memcpy(&rf64_above, data + 16, 8);
  const std::uint8_t a = data[24], b = data[25];
  const std::vector<std::string> types = container_types();
  OutputTarget t;
  t.option = b & 1 ? "-o" : "--binaural";
  t.name = "x";
  t.kind = b & 2 ? OutputTarget::Stream : OutputTarget::File;
  t.pipe = (b & 6) == 6;
  std::string error;
  if (!choose_container(&t, types[a % types.size()], &error)) std::abort();
  const SampleFormat format = static_cast<SampleFormat>((a >> 4) & 3);
  std::vector<std::string> notes;
  if (!plan_output(&t, channels, rate, frames, format, b & 8, rf64_above, &notes, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const unsigned __int128 data_bytes =
      static_cast<unsigned __int128>(t.frames) * static_cast<unsigned __int128>(t.channels) *
      static_cast<unsigned __int128>(bytes_per_sample(t.format));
  if (t.channels != channels || t.frames != frames || t.bytes < data_bytes ||
      t.bytes > data_bytes + 4096 + 64 * static_cast<unsigned __int128>(t.channels))
    std::abort();
  if (t.container == Container::Flac &&
      (t.channels > 8 || t.format == SampleFormat::F32 || t.format == SampleFormat::F64))
    std::abort();
  size_text(t.bytes);
  return 0;
}
