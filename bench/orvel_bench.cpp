// Cost of orvel~'s perform routines per block of 64 samples, beside the
// plain store loop that bounds the control path from below. Compare
// counters within one run: items are speaker-samples.
#include "core.h"
#include "runtime.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 64;

// out[k][s] = in[s] * g[k]: what any panner must at least do.
void BM_Ceiling(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> in(kBlock, 0.5), g(static_cast<std::size_t>(n), 0.25);
  std::vector<std::vector<double>> out(static_cast<std::size_t>(n), std::vector<double>(kBlock));
  for (auto _ : state) {
    for (int k = 0; k < n; ++k) {
      double* o = out[static_cast<std::size_t>(k)].data();
      const double gk = g[static_cast<std::size_t>(k)];
      for (int s = 0; s < kBlock; ++s) o[s] = in[static_cast<std::size_t>(s)] * gk;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n * kBlock);
}

enum Path { Settled, Ramping, PolarSignal, CartesianSignal };

void BM_Orvel(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Path path = static_cast<Path>(state.range(1));
  const embedded::Chain chain = state.range(2) == 32 ? embedded::Chain::Bits32 : embedded::Chain::Bits64;
  static bool loaded = false;
  if (!loaded) embedded::add_module_path(NORVAKIT_MODULE_DIR), loaded = true;
  // Ramping: the longest glide (saturated) never ends during the measurement.
  const std::string box = "orvel~ " + std::to_string(n) + (path == PolarSignal ? " p" : " c") +
                          (path == Ramping ? " 0.5 2147483647" : " 0.5 0");
  std::string why;
  embedded::Instance* inst = embedded::create(box, &why);
  if (!inst) {
    state.SkipWithError(why.c_str());
    return;
  }
  embedded::Runtime rt(*inst);
  rt.set_chain(chain);
  rt.set_block_size(kBlock);
  rt.connect(0, embedded::constant(0.5));
  if (path == PolarSignal) {
    rt.connect(1, embedded::constant(1.2));
    rt.connect(2, [](double* out, long at, int k) {
      for (int i = 0; i < k; ++i) out[i] = 0.37 * static_cast<double>(at + i);
    });
  } else if (path == CartesianSignal) {
    rt.connect(1, [](double* out, long at, int k) {
      for (int i = 0; i < k; ++i) out[i] = std::cos(0.001 * static_cast<double>(at + i));
    });
    rt.connect(2, embedded::constant(0.6));
  }
  rt.compile();
  embedded::send(*inst, 0, embedded::parse_message("list 0.3 0.8"));
  rt.run_block();
  for (auto _ : state) rt.perform();
  state.SetItemsProcessed(state.iterations() * n * kBlock);
  embedded::destroy(inst);
}

void OrvelArgs(benchmark::internal::Benchmark* b) {
  for (int chain : {64, 32})
    for (int path : {Settled, Ramping, PolarSignal, CartesianSignal})
      for (int n : {8, 64}) b->Args({n, path, chain});
  b->ArgNames({"hp", "path", "chain"});
}

BENCHMARK(BM_Ceiling)->Arg(8)->Arg(64)->ArgName("hp");
BENCHMARK(BM_Orvel)->Apply(OrvelArgs);

}  // namespace

BENCHMARK_MAIN();
