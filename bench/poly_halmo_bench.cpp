// Cost of poly.halmo~'s perform routines per block of 64 samples, every
// source connected. Items are source-speaker-samples, comparable with
// BM_Ceiling's speaker-samples; core_pct is the time per block over the
// block's duration at 48 kHz, in percent: the share of one core that real
// time takes.
#include "core.h"
#include "runtime.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>

namespace {

constexpr int kBlock = 64;
constexpr double kRate = 48000.0;

enum Glide { Settled, Ramping };

void BM_PolyHalmo(benchmark::State& state) {
  const int sources = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const Glide glide = static_cast<Glide>(state.range(2));
  const embedded::Chain chain = state.range(3) == 32 ? embedded::Chain::Bits32 : embedded::Chain::Bits64;
  static bool loaded = false;
  if (!loaded) embedded::add_module_path(NORVAKIT_MODULE_DIR), loaded = true;
  embedded::set_sample_rate(kRate);
  // Ramping: a 10 s glide never ends during the measurement; settled: a
  // one-sample glide has ended before it starts.
  const std::string box = "poly.halmo~ " + std::to_string(sources) + " " + std::to_string(n) + " c 0.3 " +
                          (glide == Ramping ? "10000" : "0");
  std::string why;
  embedded::Instance* inst = embedded::create(box, &why);
  if (!inst) {
    state.SkipWithError(why.c_str());
    return;
  }
  embedded::Runtime rt(*inst);
  rt.set_chain(chain);
  rt.set_block_size(kBlock);
  for (int j = 1; j <= sources; ++j) {
    const double f = 0.01 * j;
    rt.connect(j, [f](double* out, long at, int k) {
      for (int i = 0; i < k; ++i) out[i] = std::sin(f * static_cast<double>(at + i));
    });
  }
  rt.compile();
  for (int j = 1; j <= sources; ++j) {
    const double a = 0.1 * j;
    embedded::send(*inst, 0, embedded::parse_message("list " + std::to_string(j) + " " + std::to_string(std::cos(a)) +
                                                         " " + std::to_string(std::sin(a))));
  }
  rt.run_block();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) rt.perform();
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  state.SetItemsProcessed(state.iterations() * sources * n * kBlock);
  const double audio = static_cast<double>(state.iterations()) * kBlock / kRate;
  state.counters["core_pct"] = 100.0 * spent.count() / audio;
  embedded::destroy(inst);
}

void PolyHalmoArgs(benchmark::internal::Benchmark* b) {
  for (int chain : {64, 32})
    for (int glide : {Settled, Ramping})
      for (int sources : {8, 64})
        for (int n : {8, 64}) b->Args({sources, n, glide, chain});
  b->ArgNames({"src", "hp", "glide", "chain"});
}

BENCHMARK(BM_PolyHalmo)->Apply(PolyHalmoArgs);

}  // namespace
