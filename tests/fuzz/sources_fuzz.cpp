// A fuzz target for the command line's --in parser and its built-in
// sources: any text that parse_input accepts as dc, sine, ramp, saw or
// noise gives finite samples within its ends, at any sample rate, at any
// position a render reaches. File names are tried in an empty folder of
// the target's own, so that nothing outside it is opened.
#include "engine/lengths.h"
#include "engine/sources.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

[[noreturn]] void finding(const std::string& arg, long rate, long start, double v) {
  std::fprintf(stderr, "--in %s at %ld Hz, sample %ld: %.17g\n", arg.c_str(), rate, start, v);
  std::abort();
}

}  // namespace

char folder[] = "/tmp/norvakit-fuzz-sources-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!mkdtemp(folder) || chdir(folder) != 0) std::abort();
  std::atexit([] { rmdir(folder); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const long rate = in.ConsumeIntegralInRange<long>(1, 2147483647);
  const long start = in.ConsumeIntegralInRange<long>(0, norvakit::engine::MAX_RENDER_SAMPLES);
  const std::string arg = in.ConsumeRemainingBytesAsString();
  // Paths stay inside the empty folder.
  if (arg.find('/') != std::string::npos) return 0;

  norvakit::engine::InputRequest request;
  std::string error;
  if (!norvakit::engine::parse_input("--in", arg, &request, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (request.kind == norvakit::engine::InputRequest::File) std::abort();  // nothing to open here
  double lo = -1, hi = 1;
  switch (request.kind) {
    case norvakit::engine::InputRequest::Dc: lo = hi = request.value; break;
    case norvakit::engine::InputRequest::Ramp:
    case norvakit::engine::InputRequest::Saw:
      lo = std::min(request.from, request.to), hi = std::max(request.from, request.to);
      break;
    default: break;
  }
  const embedded::Source source = norvakit::engine::make_source(request, rate);
  // The first block, one at the fuzzed position and the last of the
  // longest render; noise only in order, as a render asks (it steps to a
  // later position one sample at a time).
  const bool noise = request.kind == norvakit::engine::InputRequest::Noise;
  for (long at : {0L, noise ? 64L : start, noise ? 128L : norvakit::engine::MAX_RENDER_SAMPLES - 64}) {
    double v[64];
    source(v, at, 64);
    for (int i = 0; i < 64; ++i)
      if (!std::isfinite(v[i]) || v[i] < lo || v[i] > hi) finding(arg, rate, at + i, v[i]);
  }
  return 0;
}
