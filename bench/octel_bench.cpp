// Cost of octel~'s perform routines per block of 64 samples on its eight
// loudspeakers; compare items per second with BM_Ceiling/hp:8 of the same
// run (items are speaker-samples).
#include "core.h"
#include "runtime.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

namespace {

constexpr int kBlock = 64;
constexpr int kSpeakers = 8;

enum Path { Settled, Ramping, CartesianSignal, PolarSignal, SphericalSignal };

embedded::Source turning(double start, double step) {
  return [=](double* out, long at, int n) {
    for (int i = 0; i < n; ++i) out[i] = start + step * static_cast<double>(at + i);
  };
}

void BM_Octel(benchmark::State& state) {
  const Path path = static_cast<Path>(state.range(0));
  const embedded::Chain chain = state.range(1) == 32 ? embedded::Chain::Bits32 : embedded::Chain::Bits64;
  static bool loaded = false;
  if (!loaded) embedded::add_module_path(NORVAKIT_MODULE_DIR), loaded = true;
  // Ramping: a 10 s glide never ends during the measurement.
  const char* type = path == PolarSignal ? "p" : path == SphericalSignal ? "s" : "c";
  const std::string box = std::string("octel~ ") + type + (path == Ramping ? " 0.3 10000" : " 0.3 0");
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
  if (path == CartesianSignal) {
    rt.connect(1, [](double* out, long at, int k) {
      for (int i = 0; i < k; ++i) out[i] = std::cos(0.001 * static_cast<double>(at + i));
    });
    rt.connect(2, embedded::constant(0.6));
    rt.connect(3, turning(-1, 0.0007));
  } else if (path == PolarSignal || path == SphericalSignal) {
    rt.connect(1, embedded::constant(1.2));
    rt.connect(2, turning(0, 0.37));
    rt.connect(3, turning(path == PolarSignal ? -1 : 0, path == PolarSignal ? 0.001 : 0.11));
  }
  rt.compile();
  embedded::send(*inst, 0, embedded::parse_message("list 0.3 0.8 -0.2"));
  rt.run_block();
  for (auto _ : state) rt.perform();
  state.SetItemsProcessed(state.iterations() * kSpeakers * kBlock);
  embedded::destroy(inst);
}

void OctelArgs(benchmark::internal::Benchmark* b) {
  for (int chain : {64, 32})
    for (int path : {Settled, Ramping, CartesianSignal, PolarSignal, SphericalSignal}) b->Args({path, chain});
  b->ArgNames({"path", "chain"});
}

BENCHMARK(BM_Octel)->Apply(OctelArgs);

}  // namespace
