// The objects' two chains. The 32-bit chain, the plug-in's default, runs
// on the host's floats in the host's buffers: its perform routines' words
// are pointed at them, so it gives the samples of a render on the 32-bit
// chain with no copy, except of an inlet whose buffer the host also gives
// an outlet. The 64-bit chain widens the host's float blocks into the
// object's inlets and rounds its outlets back to float; widening a float
// is exact, so a block gives the samples of a render on the command line's
// default chain.
#include "kernel/conversion.h"
#include "lv2/plugin.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace norvakit::lv2 {
namespace {

void silence(Plugin& p, uint32_t frames) {
  for (const Plugin::Wire& w : p.writes)
    if (p.buffers[w.port]) std::memset(p.buffers[w.port], 0, frames * sizeof(float));
}

bool compile64(Plugin& p, embedded::Instance& object, Chain* out) {
  return embedded::call_dsp64(object, p.counts.data(), p.rate, kMaxBlock, &out->registered);
}

// The 32-bit chain's routines carry the block length and the signal
// vectors among their arguments. Two compiles with lengths one apart tell
// which words hold the length; the vectors are the buffers given. run()
// then writes a block's length and buffers there. False when a length or
// an outlet is not found: a block would then run past the host's buffers.
// An inlet whose vector is not found is copied into it each block.
bool compile32(Plugin& p, embedded::Instance& object, Chain* out) {
  const std::size_t nin = std::size_t(object.inlets), nout = std::size_t(object.outlets);
  auto call = [&](long length, embedded::Registered* registered) {
    std::vector<t_signal> signals(nin + nout);
    std::vector<t_signal*> sp;
    for (std::size_t i = 0; i < nin + nout; ++i) {
      signals[i].s_n = length;
      signals[i].s_vec = i < nin ? p.in32[i].data() : p.out32[i - nin].data();
      sp.push_back(&signals[i]);
    }
    return embedded::call_dsp(object, sp.data(), p.counts.data(), registered);
  };
  embedded::Registered shorter;
  if (!call(kMaxBlock - 1, &shorter) || !call(kMaxBlock, &out->registered)) return false;
  auto& routines = out->registered.perform32;
  for (std::size_t r = 0; r < routines.size() && r < shorter.perform32.size(); ++r) {
    std::vector<t_int>& words = routines[r].words;
    const std::vector<t_int>& other = shorter.perform32[r].words;
    for (std::size_t w = 1; w < words.size() && w < other.size(); ++w) {
      if (words[w] == kMaxBlock && other[w] == kMaxBlock - 1) out->length_slots.push_back(&words[w]);
      for (const Plugin::Wire& o : p.writes)
        if (words[w] == reinterpret_cast<t_int>(p.out32[o.channel].data()))
          out->outlets.push_back({o.port, p.out32[o.channel].data(), &words[w]});
      for (const Plugin::Wire& i : p.reads)
        if (words[w] == reinterpret_cast<t_int>(p.in32[i.channel].data()))
          out->inlets.push_back({i.port, p.in32[i.channel].data(), &words[w]});
    }
  }
  return !out->length_slots.empty() && out->outlets.size() >= p.writes.size();
}

void run64(Plugin& p, uint32_t done, uint32_t n) {
  for (const Plugin::Wire& w : p.reads) {
    double* to = p.in_ptr[w.channel];
    // A buffer taken away since the compile reads as silence.
    if (const float* from = p.buffers[w.port]) noyau::elargir_bloc(from + done, to, int(n));
    else std::memset(to, 0, n * sizeof(double));
  }
  embedded::run64(*p.object, p.chain.registered.perform64, p.in_ptr.data(), p.out_ptr.data(), long(n));
  for (const Plugin::Wire& w : p.writes)
    if (float* to = p.buffers[w.port]) noyau::arrondir_bloc(p.out_ptr[w.channel], to + done, int(n));
}

// Whether the host's block of `port` from `done` on shares a sample with
// that of an outlet.
bool shares_an_outlet(const Plugin& p, std::size_t port, uint32_t done, uint32_t n) {
  // As addresses: the buffers are not of one array.
  const auto at = [done](const float* b) { return reinterpret_cast<std::uintptr_t>(b + done); };
  const std::uintptr_t in = at(p.buffers[port]), bytes = n * sizeof(float);
  for (const Plugin::Wire& w : p.writes)
    if (const float* b = p.buffers[w.port]; b && in < at(b) + bytes && at(b) < in + bytes) return true;
  return false;
}

// Points the 32-bit chain's words at the host's buffers for a block of n
// samples from `done` on, and lists the inlets to copy.
void wire32(Plugin& p, uint32_t done, uint32_t n) {
  Chain& chain = p.chain;
  for (t_int* w : chain.length_slots) *w = t_int(n);
  for (const Chain::Vector& o : chain.outlets) {
    float* to = p.buffers[o.port];
    *o.word = reinterpret_cast<t_int>(to ? to + done : o.own);
  }
  p.copied.clear();  // its capacity is every inlet read
  for (const Plugin::Wire& r : p.reads) {
    const bool direct = p.buffers[r.port] && !shares_an_outlet(p, r.port, done, n);
    bool found = false;
    for (const Chain::Vector& i : chain.inlets)
      if (i.port == r.port) {
        *i.word = reinterpret_cast<t_int>(direct ? p.buffers[r.port] + done : i.own);
        found = true;
      }
    if (!direct || !found) p.copied.push_back(r);
  }
  p.wired = true;
  p.wired_frames = n;
}

void run32(Plugin& p, uint32_t done, uint32_t n) {
  if (!p.wired || p.wired_frames != n || done > 0) wire32(p, done, n);
  for (const Plugin::Wire& w : p.copied) {
    float* to = p.in32[w.channel].data();
    if (const float* from = p.buffers[w.port]) std::memcpy(to, from + done, n * sizeof(float));
    else std::memset(to, 0, n * sizeof(float));
  }
  embedded::run32(*p.object, p.chain.registered.perform32);
}

}  // namespace

bool compile(Plugin& p) {
  embedded::Instance& object = *p.object;
  const std::size_t nin = std::size_t(object.inlets), nout = std::size_t(object.outlets);
  p.in64.assign(nin, std::vector<double>(kMaxBlock, 0.0));
  p.out64.assign(nout, std::vector<double>(kMaxBlock, 0.0));
  p.in32.assign(nin, std::vector<float>(kMaxBlock, 0.0f));
  p.out32.assign(nout, std::vector<float>(kMaxBlock, 0.0f));
  p.in_ptr.clear();
  p.out_ptr.clear();
  for (auto& v : p.in64) p.in_ptr.push_back(v.data());
  for (auto& v : p.out64) p.out_ptr.push_back(v.data());
  // The sources are connected, and the position inlets whose CV ports the
  // host gave a buffer; the others are not, as in Pd.
  p.counts.assign(nin, 0);
  p.reads.clear();
  for (std::size_t i = 0; i < p.layout.ports.size(); ++i) {
    const Port& port = p.layout.ports[i];
    if (port.kind != Port::AudioIn && !(port.kind == Port::CvIn && p.buffers[i])) continue;
    p.counts[std::size_t(port.inlet)] = 1;
    p.reads.push_back({i, std::size_t(port.inlet)});
  }
  p.copied.reserve(p.reads.size());
  p.wired = false;
  p.compiled = compile_object(p, object, p.chain.bits32, &p.chain);
  if (p.compiled && p.next) compile_object(p, *p.next->object, p.next->chain.bits32, &p.next->chain);
  return p.compiled;
}

bool compile_object(Plugin& p, embedded::Instance& object, bool bits32, Chain* out) {
  *out = Chain{};
  out->bits32 = bits32;
  embedded::set_sample_rate(p.rate);
  if (bits32 && compile32(p, object, out)) return true;
  *out = Chain{};  // the 64-bit chain where the 32-bit one cannot run
  return compile64(p, object, out);
}

void run_audio(Plugin& p, uint32_t frames) {
  if (!p.compiled || !p.object->in_chain) return silence(p, frames);
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min<uint32_t>(frames - done, kMaxBlock);
    if (p.chain.bits32) run32(p, done, n);
    else run64(p, done, n);
    done += n;
  }
  // A block run in parts leaves the words at its last part.
  if (frames > kMaxBlock) p.wired = false;
}

}  // namespace norvakit::lv2
