// poly.orvel~: 8 and 64 sources on 8 and 64 loudspeakers, every source
// connected and outside the disc, gains settled and ramping, both chains.
// Outside the disc a source feeds the two loudspeakers of its pair, so
// ns_per_speaker_sample and ratio_to_ceiling are per source and
// loudspeaker fed (2 per source); core_pct is the time of a block over its
// duration at 48 kHz, in percent.
#include "bench/bench.h"

#include <cmath>
#include <string>

namespace {

constexpr double kRate = 48000.0;
constexpr int kFed = 2;  // loudspeakers a source outside the disc feeds

void poly(benchmark::State& state, bool ramping, int bits, int sources, int n) {
  embedded::set_sample_rate(kRate);
  // Ramping: every fed gain glides up from silence for bench::kRampMs, and
  // never lands during the measurement; settled: a one-sample glide.
  const std::string box = "poly.orvel~ " + std::to_string(sources) + " " + std::to_string(n) + " c 0.5 " +
                          (ramping ? bench::kRampMs : "0");
  std::vector<std::pair<int, embedded::Source>> inputs;
  std::vector<std::string> messages;
  for (int j = 1; j <= sources; ++j) {
    const double f = 0.01 * j, a = 0.7 * j;
    inputs.emplace_back(j, [f](double* out, long at, int k) {
      for (int i = 0; i < k; ++i) out[i] = std::sin(f * static_cast<double>(at + i));
    });
    messages.push_back("list " + std::to_string(j) + " " + std::to_string(1.5 * std::cos(a)) + " " +
                       std::to_string(1.5 * std::sin(a)));
  }
  bench::Patch patch(state, box, bits, inputs, messages, ramping);
  const double spent = bench::measure(state, patch, static_cast<double>(sources) * kFed * bench::kBlock, n);
  state.counters["core_pct"] = 100.0 * spent / (static_cast<double>(state.iterations()) * bench::kBlock / kRate);
}

const bool registered = [] {
  for (int bits : {64, 32})
    for (bool ramping : {false, true})
      for (int sources : {8, 64})
        for (int n : {8, 64})
          bench::lowest(benchmark::RegisterBenchmark(("poly.orvel~/" + std::string(ramping ? "ramping" : "settled") + "/" +
                                                      bench::chain_name(bits) + "/" + std::to_string(sources) + "x" +
                                                      std::to_string(n))
                                                         .c_str(),
                                                     poly, ramping, bits, sources, n));
  return true;
}();

}  // namespace
