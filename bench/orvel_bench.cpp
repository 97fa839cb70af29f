// orvel~: both paths of both chains at 8, 16 and 64 loudspeakers. The disc
// radius of 2 puts the source inside the central disc. A pair law gives
// most loudspeakers a target of 0, so the ramping case first sends the
// source once around the ring, a block at each of 64 places: every gain
// has left 0 and glides, towards 0 or towards its target. The turning case
// is a Pd user's moving source: at 48 kHz with the default glide of 10 ms,
// outside the disc, a step of 3.6 degrees every 480 samples (7.5 blocks),
// so that the two to four gains near the source are always gliding and
// the others rest on 0.
#include "bench/bench.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

enum Path { Settled, Ramping, Polar, Cartesian, Turning };
const char* const kPaths[] = {"settled", "ramping", "polar", "cartesian", "turning"};

void turning(benchmark::State& state, int bits, int n) {
  embedded::set_sample_rate(48000);
  std::vector<std::string> cycle;
  for (int i = 0; i < 100; ++i) cycle.push_back("list 1 " + std::to_string(3.6 * i));
  bench::Patch patch(state, "orvel~ " + std::to_string(n) + " p", bits, bench::ring_inputs(false, false), {"list 1 0"});
  patch.turn(cycle, 480);
  bench::measure(state, patch, n * bench::kBlock, n);
  embedded::set_sample_rate(44100);
}

void orvel(benchmark::State& state, Path path, int bits, int n) {
  if (path == Turning) return turning(state, bits, n);
  // Ramping: a glide of bench::kRampMs never ends during the measurement;
  // settled: a one-sample glide has ended before it starts.
  const std::string box = "orvel~ " + std::to_string(n) + (path == Polar ? " p" : " c") +
                          (path == Ramping ? " 2 " + bench::kRampMs : " 2 0");
  const auto inputs = bench::ring_inputs(path == Polar, path == Cartesian);
  std::vector<std::string> messages;
  if (path == Ramping)
    for (int i = 0; i < 64; ++i)
      messages.push_back("list " + std::to_string(1.5 * std::cos(i * 0.09817477)) + " " +
                         std::to_string(1.5 * std::sin(i * 0.09817477)));
  messages.push_back("list 0.3 0.8");
  bench::Patch patch(state, box, bits, inputs, messages, path == Ramping);
  bench::measure(state, patch, n * bench::kBlock, n);
}

const bool registered = [] {
  for (int bits : {64, 32})
    for (Path p : {Settled, Ramping, Polar, Cartesian, Turning})
      for (int n : {8, 16, 64})
        bench::lowest(benchmark::RegisterBenchmark(
            ("orvel~/" + std::string(kPaths[p]) + "/" + bench::chain_name(bits) + "/" + std::to_string(n)).c_str(), orvel,
            p, bits, n));
  return true;
}();

}  // namespace
