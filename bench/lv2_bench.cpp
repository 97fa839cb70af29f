// The LV2 adapter beside the box it runs: the bundle's plug-in driven as a
// host drives it (its descriptor from the bundle's library, every port
// connected, 64-sample blocks of run()) and the same box in the embedded
// runtime, both settled at their default controls, timed in alternating
// batches of blocks. ratio_to_box is the adapter's time per block over the
// box's: what the adapter adds, with no host of its own in the figure.
#include "bench/bench.h"
#include "tests/lv2/lv2_host.h"

#include <memory>
#include <string>

namespace {

struct Plugin {
  const char* uri;
  const char* box;
  int sources;  // on inlets 1..S for several, else one on inlet 0
};
const Plugin kPlugins[] = {
    {"urn:norvakit:orvel-8", "orvel~ 8", 0},   {"urn:norvakit:halmo-8", "halmo~ 8", 0},
    {"urn:norvakit:octel", "octel~", 0},       {"urn:norvakit:orvel-64", "orvel~ 64", 0},
    {"urn:norvakit:poly.halmo-8x8", "poly.halmo~ 8 8", 8},
};

void adapter(benchmark::State& state, const Plugin& plugin, int bits) {
  embedded::set_sample_rate(48000);
  lv2test::Host host(NORVAKIT_LV2_BUNDLE, plugin.uri, 48000, false, bench::kBlock);
  host.set("chain", float(bits));
  for (const auto& port : host.layout().ports)
    if (port.kind == norvakit::lv2::Port::AudioIn) std::fill_n(host.buffer(port.symbol), bench::kBlock, 0.5f);
  std::vector<std::pair<int, embedded::Source>> inputs;
  if (plugin.sources == 0) inputs.emplace_back(0, embedded::constant(0.5));
  for (int s = 1; s <= plugin.sources; ++s) inputs.emplace_back(s, embedded::constant(0.5));
  bench::Patch box(state, plugin.box, bits, inputs, {});
  if (!box.ready()) return;
  // Past every glide from silence to the default position.
  for (int b = 0; b < 1000; ++b) host.run(bench::kBlock), box.perform();

  using clock = std::chrono::steady_clock;
  constexpr long kBatch = 64;
  std::chrono::duration<double> spent{0}, spent_box{0};
  long blocks = 0, box_blocks = 0;
  auto start = clock::now();
  for (auto _ : state) {
    host.run(bench::kBlock);
    if (++blocks % kBatch == 0) {
      const auto middle = clock::now();
      spent += middle - start;
      for (long i = 0; i < kBatch; ++i) box.perform();
      box_blocks += kBatch;
      start = clock::now();
      spent_box += start - middle;
    }
  }
  spent += clock::now() - start;
  const double per_block = spent.count() / double(blocks);
  state.counters["ns_per_block"] = 1e9 * per_block;
  if (box_blocks > 0) {
    state.counters["box_ns_per_block"] = 1e9 * spent_box.count() / double(box_blocks);
    state.counters["ratio_to_box"] = per_block / (spent_box.count() / double(box_blocks));
  }
  embedded::set_sample_rate(44100);
}

const bool registered = [] {
  for (int bits : {64, 32})
    for (const Plugin& p : kPlugins)
      bench::lowest(benchmark::RegisterBenchmark(
          ("lv2/" + std::string(p.box) + "/" + bench::chain_name(bits)).c_str(),
          [&p, bits](benchmark::State& s) { adapter(s, p, bits); }));
  return true;
}();

}  // namespace
