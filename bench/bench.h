// What every benchmark case shares: one box run by the embedded runtime on
// 64-sample blocks, and the cost per speaker-sample that makes cases
// comparable with the ceiling of the same run.
#pragma once

#include "embedded/loader/loader.h"
#include "embedded/runtime/runtime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bench {

constexpr int kBlock = 64;

inline embedded::Chain chain_of(int bits) { return bits == 32 ? embedded::Chain::Bits32 : embedded::Chain::Bits64; }
inline std::string chain_name(int bits) { return bits == 32 ? "32-bit" : "64-bit"; }

// The interpolation time of the ramping cases, in ms: 2^22 samples and a
// little more at 44.1 kHz (4565280 at 48 kHz). Its steps, target / T, are
// a few units in the last place of the targets: they move every gain at
// every sample, so that the kernels leave out the test that a step moves
// its gain, as in any glide of an ordinary length.
inline const std::string kRampMs = "95110";
// Blocks after which a ramping patch is built afresh (measure does it
// between its timed spans): 2^21 samples, well before a glide of kRampMs
// could land.
constexpr long kRenewBlocks = 1L << 15;

// A box ready to perform: created, its inlets connected, compiled, each
// message sent and followed by one block, so that the perform routine has
// inputs and a glide has begun from every position sent. A ramping patch
// starts again every kRenewBlocks blocks, so that its gains never land.
class Patch {
 public:
  Patch(benchmark::State& state, const std::string& box, int bits,
        const std::vector<std::pair<int, embedded::Source>>& inputs, const std::vector<std::string>& messages,
        bool ramping = false)
      : state_(state), box_(box), bits_(bits), inputs_(inputs), messages_(messages), ramping_(ramping) {
    build();
  }
  ~Patch() { clear(); }
  bool ready() const { return runtime_ != nullptr && runtime_->compiled(); }
  // Between blocks, one message of the cycle to inlet 0 every `every`
  // samples, in turn, as a metro would send them (parsed here, outside the
  // timing).
  void turn(const std::vector<std::string>& cycle, long every) {
    cycle_.clear();
    for (const std::string& m : cycle) cycle_.push_back(embedded::parse_message(m));
    every_ = every;
    due_ = every;
  }
  void perform() {
    runtime_->perform();
    ++blocks_;
    if (cycle_.empty()) return;
    samples_ += kBlock;
    if (samples_ < due_) return;
    due_ += every_;
    embedded::send(*instance_, 0, cycle_[next_]);
    if (++next_ == cycle_.size()) next_ = 0;
  }
  void renew_if_due() {
    if (!ramping_ || blocks_ < kRenewBlocks) return;
    clear();
    build();
  }

 private:
  void build() {
    static bool loaded = false;
    if (!loaded) embedded::add_module_path(NORVAKIT_MODULE_DIR), loaded = true;
    blocks_ = 0;
    std::string why;
    instance_ = embedded::create(box_, &why);
    if (!instance_) {
      state_.SkipWithError(why.c_str());
      return;
    }
    runtime_ = std::make_unique<embedded::Runtime>(*instance_);
    runtime_->set_chain(chain_of(bits_));
    runtime_->set_block_size(kBlock);
    for (const auto& [inlet, source] : inputs_) runtime_->connect(inlet, source);
    if (!runtime_->compile(&why)) {
      state_.SkipWithError(why.c_str());
      return;
    }
    for (const std::string& m : messages_) {
      embedded::send(*instance_, 0, embedded::parse_message(m));
      runtime_->run_block();
    }
    if (messages_.empty()) runtime_->run_block();
  }
  void clear() {
    runtime_.reset();
    if (instance_) embedded::destroy(instance_);
    instance_ = nullptr;
  }

  benchmark::State& state_;
  std::string box_;
  int bits_;
  std::vector<std::pair<int, embedded::Source>> inputs_;
  std::vector<std::string> messages_;
  bool ramping_;
  long blocks_ = 0;
  std::vector<embedded::Message> cycle_;
  std::size_t next_ = 0;
  long every_ = 0, due_ = 0, samples_ = 0;
  embedded::Instance* instance_ = nullptr;
  std::unique_ptr<embedded::Runtime> runtime_;
};

// The ceiling's loop (ceiling_bench.cpp): out[k][s] = in[s] * g[k] for k < n
// and s < kBlock.
void ceiling_block(double* const* out, const double* in, const double* g, int n);

// Buffers for the ceiling's loop on n outlets.
class Ceiling {
 public:
  explicit Ceiling(int n)
      : n_(n), in_(kBlock, 0.5), g_(static_cast<std::size_t>(n), 0.25),
        buffers_(static_cast<std::size_t>(n), std::vector<double>(kBlock)) {
    for (auto& b : buffers_) out_.push_back(b.data());
  }
  void run() {
    ceiling_block(out_.data(), in_.data(), g_.data(), n_);
    benchmark::ClobberMemory();
  }

 private:
  int n_;
  std::vector<double> in_, g_;
  std::vector<std::vector<double>> buffers_;
  std::vector<double*> out_;
};

// Runs the measurement on a box of n loudspeakers and reports
// ns_per_speaker_sample, the time of one block over the speaker-samples (or
// source-speaker-samples) it makes, and ratio_to_ceiling, that time over the
// ceiling's per speaker-sample, the two timed in alternating batches of
// blocks so that a machine busy with other work slows both alike. Returns
// the seconds the case's own blocks took.
inline double measure(benchmark::State& state, Patch& patch, double items_per_block, int n) {
  if (!patch.ready()) return 0.0;
  using clock = std::chrono::steady_clock;
  constexpr long kBatch = 64;
  Ceiling ceiling(n);
  std::chrono::duration<double> spent{0}, spent_ceiling{0};
  long blocks = 0, ceiling_blocks = 0;
  auto start = clock::now();
  for (auto _ : state) {
    patch.perform();
    if (++blocks % kBatch == 0) {
      const auto middle = clock::now();
      spent += middle - start;
      for (long i = 0; i < kBatch; ++i) ceiling.run();
      ceiling_blocks += kBatch;
      spent_ceiling += clock::now() - middle;
      patch.renew_if_due();
      start = clock::now();
    }
  }
  spent += clock::now() - start;
  const double per_item = spent.count() / (static_cast<double>(blocks) * items_per_block);
  state.counters["ns_per_speaker_sample"] = 1e9 * per_item;
  if (ceiling_blocks > 0)
    state.counters["ratio_to_ceiling"] =
        per_item / (spent_ceiling.count() / (static_cast<double>(ceiling_blocks) * n * kBlock));
  return spent.count();
}

// Adds the fastest repetition to the statistics: interference from other
// work only ever adds time, so the minimum of a few repetitions is the most
// stable figure to form ratios with.
inline void lowest(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

// A signal: start + step * sample index.
inline embedded::Source ramp(double start, double step) {
  return [=](double* out, long at, int n) {
    for (int i = 0; i < n; ++i) out[i] = start + step * static_cast<double>(at + i);
  };
}

// A signal: cos(step * sample index), a source sweeping across the centre.
inline embedded::Source cosine(double step) {
  return [=](double* out, long at, int n) {
    for (int i = 0; i < n; ++i) out[i] = std::cos(step * static_cast<double>(at + i));
  };
}

// The inlets of a ring plug-in: a constant source and, for the signal
// paths, a source turning at distance 1.2 (polar) or sweeping across the
// ring at y = 0.6 (cartesian).
inline std::vector<std::pair<int, embedded::Source>> ring_inputs(bool polar, bool cartesian) {
  std::vector<std::pair<int, embedded::Source>> inputs{{0, embedded::constant(0.5)}};
  if (polar) {
    inputs.emplace_back(1, embedded::constant(1.2));
    inputs.emplace_back(2, ramp(0, 0.37));
  } else if (cartesian) {
    inputs.emplace_back(1, cosine(0.001));
    inputs.emplace_back(2, embedded::constant(0.6));
  }
  return inputs;
}

}  // namespace bench
