#include "embedded/runtime/runtime.h"

#include <algorithm>

namespace embedded {

Source constant(double value) {
  return [value](double* out, long, int n) { std::fill(out, out + n, value); };
}

// Past its end the signal holds its last value: {1, 2, 3} read from start 1 for 4 samples gives 2,
// 3, 3, 3. An empty vector gives silence.
Source samples(std::vector<double> values) {
  return [v = std::move(values)](double* out, long start, int n) {
    for (int i = 0; i < n; ++i) {
      long j = start + i;
      out[i] = v.empty() ? 0.0 : v[static_cast<std::size_t>(std::min<long>(j, static_cast<long>(v.size()) - 1))];
    }
  };
}

Runtime::Runtime(Instance& instance)
    : instance_(instance),
      sources_(static_cast<std::size_t>(instance.inlets)),
      counts_(static_cast<std::size_t>(instance.inlets), 0) {}

namespace {

bool refuse(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

}  // namespace

// Leaves compiled_ alone: run_block() reads the new source from its next call on, while the count
// reaches the object only through compile().
bool Runtime::connect(int inlet, Source source, short count, std::string* error) {
  if (inlet < 0 || inlet >= instance_.inlets)
    return refuse(error, instance_.class_name + " has no inlet " + std::to_string(inlet));
  if (count < 0) return refuse(error, "a connection count of " + std::to_string(count));
  sources_[static_cast<std::size_t>(inlet)] = std::move(source);
  counts_[static_cast<std::size_t>(inlet)] = count;
  return true;
}

bool Runtime::disconnect(int inlet, std::string* error) {
  if (inlet < 0 || inlet >= instance_.inlets)
    return refuse(error, instance_.class_name + " has no inlet " + std::to_string(inlet));
  sources_[static_cast<std::size_t>(inlet)] = nullptr;
  counts_[static_cast<std::size_t>(inlet)] = 0;
  return true;
}

// Setting the value already in use keeps the compiled state, so no new compile() is needed.
void Runtime::set_chain(Chain chain) {
  if (chain != chain_) compiled_ = false;
  chain_ = chain;
}

bool Runtime::set_block_size(int n, std::string* error) {
  if (n < 1 || n > kMaxBlock)
    return refuse(error, "a block of " + std::to_string(n) + " samples (1 to " + std::to_string(kMaxBlock) + ")");
  if (n != block_) compiled_ = false;
  block_ = n;
  return true;
}

void Runtime::set_in_place(InPlace layout) {
  if (layout != in_place_) compiled_ = false;
  in_place_ = layout;
}

void Runtime::set_disabled(bool disabled) {
  // Only a signal object has the header that holds the flag.
  if (!instance_.dsp_setup) return;
  reinterpret_cast<t_pxobject*>(instance_.object)->z_disabled = disabled ? 1 : 0;
}

// Clears the compiled state and the old routines first, so a failure on any path leaves the
// runtime uncompiled rather than running routines against replaced buffers.
bool Runtime::compile(std::string* error) {
  compiled_ = false;
  registered_ = Registered{};
  if (!instance_.dsp_setup) return refuse(error, instance_.class_name + " is not a signal object");
  const int nin = instance_.inlets, nout = instance_.outlets;
  const std::size_t n = static_cast<std::size_t>(block_);
  // The cast to t_pxobject holds only because objects without a signal header were turned away
  // above.
  const bool share = in_place_ == InPlace::OutletsOnInlets &&
                     !(reinterpret_cast<t_pxobject*>(instance_.object)->z_flags & Z_NO_INPLACE);
  in64_.assign(static_cast<std::size_t>(nin), std::vector<double>(n, 0.0));
  out64_.assign(static_cast<std::size_t>(nout), std::vector<double>(n, 0.0));
  in32_.assign(static_cast<std::size_t>(nin), std::vector<float>(n, 0.0f));
  out32_.assign(static_cast<std::size_t>(nout), std::vector<float>(n, 0.0f));
  in_ptr64_.clear();
  out_ptr64_.clear();
  in_ptr32_.clear();
  out_ptr32_.clear();
  // The raw pointers stay valid because the buffers are not resized again before the next
  // compile(), which rebuilds both.
  for (int i = 0; i < nin; ++i) {
    in_ptr64_.push_back(in64_[static_cast<std::size_t>(i)].data());
    in_ptr32_.push_back(in32_[static_cast<std::size_t>(i)].data());
  }
  // Only outlets with a matching inlet can share: with 2 inlets and 4 outlets, outlets 0 and 1 use
  // inlet memory, 2 and 3 their own.
  for (int k = 0; k < nout; ++k) {
    bool alias = share && k < nin;
    out_ptr64_.push_back(alias ? in_ptr64_[static_cast<std::size_t>(k)] : out64_[static_cast<std::size_t>(k)].data());
    out_ptr32_.push_back(alias ? in_ptr32_[static_cast<std::size_t>(k)] : out32_[static_cast<std::size_t>(k)].data());
  }
  scratch_.assign(n, 0.0);

  // The dsp method gets a pointer it could write through; the copy keeps counts_ as the caller set
  // it.
  std::vector<short> counts = counts_;
  bool ok;
  if (chain_ == Chain::Bits64) {
    ok = call_dsp64(instance_, counts.data(), sample_rate(), block_, &registered_);
  } else {
    // Sized in full before any address is taken, since growing would move the signals. Inlets come
    // first, then outlets: with 2 of each, entries 2 and 3 are the outlets.
    signals_.assign(static_cast<std::size_t>(nin + nout), t_signal{});
    std::vector<t_signal*> sp;
    for (int i = 0; i < nin + nout; ++i) {
      t_signal& s = signals_[static_cast<std::size_t>(i)];
      s.s_n = block_;
      s.s_vec = i < nin ? in_ptr32_[static_cast<std::size_t>(i)] : out_ptr32_[static_cast<std::size_t>(i - nin)];
      sp.push_back(&s);
    }
    ok = call_dsp(instance_, sp.data(), counts.data(), &registered_);
  }
  if (!ok) {
    if (error) *error = instance_.class_name + " has no " + (chain_ == Chain::Bits64 ? "dsp64" : "dsp") + " method";
    return false;
  }
  compiled_ = true;
  return true;
}

void Runtime::schedule(long sample, int inlet, Message message) {
  timed_.push_back(Timed{sample, inlet, std::move(message)});
}

void Runtime::schedule_disabled(long sample, bool disabled) {
  timed_.push_back(Timed{sample, -1, Message{}, disabled});
}

void Runtime::deliver_messages() {
  report_audio_faults(instance_);
  const long end = position_ + block_;
  std::vector<Timed> later;
  std::vector<Timed> due;
  for (Timed& t : timed_) (t.sample < end ? due : later).push_back(std::move(t));
  timed_ = std::move(later);
  for (Timed& t : due) {
    if (t.inlet < 0) set_disabled(t.disabled);
    else send(instance_, t.inlet, t.message);
  }
}

void Runtime::process_block() {
  if (compiled_ && instance_.in_chain) {
    for (int i = 0; i < instance_.inlets; ++i) {
      const Source& src = sources_[static_cast<std::size_t>(i)];
      if (src) src(scratch_.data(), position_, block_);
      else std::fill(scratch_.begin(), scratch_.end(), 0.0);
      if (chain_ == Chain::Bits64) {
        std::copy(scratch_.begin(), scratch_.end(), in_ptr64_[static_cast<std::size_t>(i)]);
      } else {
        float* dst = in_ptr32_[static_cast<std::size_t>(i)];
        for (int s = 0; s < block_; ++s) dst[s] = static_cast<float>(scratch_[static_cast<std::size_t>(s)]);
      }
    }
    perform();
  }
  position_ += block_;
}

void Runtime::skip_block() {
  if (compiled_ && instance_.in_chain)
    for (const Source& src : sources_)
      if (src) src(scratch_.data(), position_, block_);
  position_ += block_;
}

void Runtime::run_block() {
  deliver_messages();
  process_block();
}

// Repeats the checks of run_block() because it can also be called on its own.
void Runtime::perform() {
  if (!compiled_ || !instance_.in_chain) return;
  if (chain_ == Chain::Bits64)
    run64(instance_, registered_.perform64, in_ptr64_.data(), out_ptr64_.data(), block_);
  else
    run32(instance_, registered_.perform32);
}

// While compiled_ is set, block_ and chain_ are those the buffers were built with, so the range
// checks match the memory read.
double Runtime::outlet(int k, int i) const {
  if (!compiled_ || k < 0 || k >= instance_.outlets || i < 0 || i >= block_) return 0.0;
  if (chain_ == Chain::Bits64) return out_ptr64_[static_cast<std::size_t>(k)][i];
  return out_ptr32_[static_cast<std::size_t>(k)][i];
}

// With shared memory this can be the same address that inlet_memory() gives for that index.
const void* Runtime::outlet_memory(int k) const {
  if (!compiled_ || k < 0 || k >= instance_.outlets) return nullptr;
  if (chain_ == Chain::Bits64) return out_ptr64_[static_cast<std::size_t>(k)];
  return out_ptr32_[static_cast<std::size_t>(k)];
}

const void* Runtime::inlet_memory(int k) const {
  if (!compiled_ || k < 0 || k >= instance_.inlets) return nullptr;
  if (chain_ == Chain::Bits64) return in_ptr64_[static_cast<std::size_t>(k)];
  return in_ptr32_[static_cast<std::size_t>(k)];
}

}  // namespace embedded
