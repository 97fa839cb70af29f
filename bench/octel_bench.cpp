// octel~: both paths of both chains on its eight loudspeakers, read beside
// ceiling/8. The source near the centre gives every corner a positive
// target, so that every gain ramps in the ramping case.
#include "bench/bench.h"

#include <cmath>
#include <string>

namespace {

enum Path { Settled, Ramping, Cartesian, Polar, Spherical };
const char* const kPaths[] = {"settled", "ramping", "cartesian", "polar", "spherical"};

void octel(benchmark::State& state, Path path, int bits) {
  const char* type = path == Polar ? "p" : path == Spherical ? "s" : "c";
  // Ramping: a glide of bench::kRampMs never ends during the measurement;
  // settled: a one-sample glide has ended before.
  const std::string box = std::string("octel~ ") + type + (path == Ramping ? " 0.3 " + bench::kRampMs : " 0.3 0");
  std::vector<std::pair<int, embedded::Source>> inputs{{0, embedded::constant(0.5)}};
  if (path == Cartesian) {
    inputs.emplace_back(1, bench::cosine(0.001));
    inputs.emplace_back(2, embedded::constant(0.6));
    inputs.emplace_back(3, bench::ramp(-1, 0.0007));
  } else if (path == Polar || path == Spherical) {
    inputs.emplace_back(1, embedded::constant(1.2));
    inputs.emplace_back(2, bench::ramp(0, 0.37));
    inputs.emplace_back(3, path == Polar ? bench::ramp(-1, 0.001) : bench::ramp(0, 0.11));
  }
  bench::Patch patch(state, box, bits, inputs, {"list 0.05 0.08 -0.03"}, path == Ramping);
  bench::measure(state, patch, 8 * bench::kBlock, 8);
}

const bool registered = [] {
  for (int bits : {64, 32})
    for (Path p : {Settled, Ramping, Cartesian, Polar, Spherical})
      bench::lowest(benchmark::RegisterBenchmark(("octel~/" + std::string(kPaths[p]) + "/" + bench::chain_name(bits) + "/8").c_str(),
                                   octel, p, bits));
  return true;
}();

}  // namespace
