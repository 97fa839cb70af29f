// The ceiling: out[k][s] = in[s] * g[k] on 64-sample blocks of doubles, each
// outlet a buffer of its own as the host gives them, at the widest vectors
// the processor has. No panner can cost less per speaker-sample; every other
// case is read as a ratio to ceiling/K of the same run.
#include "bench/bench.h"

#include <chrono>
#include <string>

namespace {

#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void store(double* const* out, const double* __restrict in, const double* g, int n) {
  for (int k = 0; k < n; ++k) {
    double* __restrict o = out[k];
    const double gk = g[k];
    for (int s = 0; s < bench::kBlock; ++s) o[s] = in[s] * gk;
  }
}

void ceiling(benchmark::State& state, int n) {
  bench::Ceiling c(n);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) c.run();
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  state.counters["ns_per_speaker_sample"] = 1e9 * spent.count() / (static_cast<double>(state.iterations()) * n * bench::kBlock);
}

const bool registered = [] {
  for (int n : {8, 16, 64}) bench::lowest(benchmark::RegisterBenchmark(("ceiling/" + std::to_string(n)).c_str(), ceiling, n));
  return true;
}();

}  // namespace

void bench::ceiling_block(double* const* out, const double* in, const double* g, int n) { store(out, in, g, n); }

BENCHMARK_MAIN();
