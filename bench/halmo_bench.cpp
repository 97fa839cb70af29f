// halmo~: both paths of both chains at 8, 16 and 64 loudspeakers. The
// source near the centre gives every loudspeaker a positive target, so that
// every gain ramps in the ramping case.
#include "bench/bench.h"

#include <cmath>
#include <string>

namespace {

enum Path { Settled, Ramping, Polar, Cartesian };
const char* const kPaths[] = {"settled", "ramping", "polar", "cartesian"};

void halmo(benchmark::State& state, Path path, int bits, int n) {
  // Ramping: a glide of bench::kRampMs never ends during the measurement;
  // settled: a one-sample glide has ended before.
  const std::string box = "halmo~ " + std::to_string(n) + (path == Polar ? " p" : " c") +
                          (path == Ramping ? " 0.3 " + bench::kRampMs : " 0.3 0");
  const auto inputs = bench::ring_inputs(path == Polar, path == Cartesian);
  bench::Patch patch(state, box, bits, inputs, {"list 0.05 0.08"}, path == Ramping);
  bench::measure(state, patch, n * bench::kBlock, n);
}

const bool registered = [] {
  for (int bits : {64, 32})
    for (Path p : {Settled, Ramping, Polar, Cartesian})
      for (int n : {8, 16, 64})
        bench::lowest(benchmark::RegisterBenchmark(
            ("halmo~/" + std::string(kPaths[p]) + "/" + bench::chain_name(bits) + "/" + std::to_string(n)).c_str(), halmo,
            p, bits, n));
  return true;
}();

}  // namespace
