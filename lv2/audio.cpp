// The 64-bit chain: the host's float blocks widened into the object's
// inlets, its perform routine, and its outlets rounded back to float. The
// 64-bit chain is what hosts of the family run by default (the command
// line's render among them), and widening a float is exact, so a block
// gives the samples that a render of the same box gives.
#include "kernel/conversion.h"
#include "lv2/plugin.h"

#include <algorithm>
#include <cstring>

namespace norvakit::lv2 {
namespace {

void silence(Plugin& p, uint32_t frames) {
  for (std::size_t i = 0; i < p.layout.ports.size(); ++i)
    if (p.layout.ports[i].kind == Port::AudioOut && p.buffers[i])
      std::memset(p.buffers[i], 0, frames * sizeof(float));
}

}  // namespace

bool compile(Plugin& p) {
  embedded::Instance& object = *p.object;
  const std::size_t nin = std::size_t(object.inlets), nout = std::size_t(object.outlets);
  p.in64.assign(nin, std::vector<double>(kMaxBlock, 0.0));
  p.out64.assign(nout, std::vector<double>(kMaxBlock, 0.0));
  p.in_ptr.clear();
  p.out_ptr.clear();
  for (auto& v : p.in64) p.in_ptr.push_back(v.data());
  for (auto& v : p.out64) p.out_ptr.push_back(v.data());
  // The sources are connected, and the position inlets whose CV ports the
  // host gave a buffer; the others are not, as in Pd.
  p.counts.assign(nin, 0);
  for (std::size_t i = 0; i < p.layout.ports.size(); ++i) {
    const Port& port = p.layout.ports[i];
    if (port.kind == Port::AudioIn || (port.kind == Port::CvIn && p.buffers[i])) p.counts[std::size_t(port.inlet)] = 1;
  }
  p.compiled = compile_object(p, object, &p.registered);
  if (p.compiled && p.next) compile_object(p, *p.next->object, &p.next->registered);
  return p.compiled;
}

bool compile_object(Plugin& p, embedded::Instance& object, embedded::Registered* out) {
  *out = embedded::Registered{};
  embedded::set_sample_rate(p.rate);
  return embedded::call_dsp64(object, p.counts.data(), p.rate, kMaxBlock, out);
}

void run_audio(Plugin& p, uint32_t frames) {
  if (!p.compiled || !p.object->in_chain) return silence(p, frames);
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min<uint32_t>(frames - done, kMaxBlock);
    for (const std::size_t i : p.reads) {
      double* to = p.in_ptr[std::size_t(p.layout.ports[i].inlet)];
      // A buffer taken away since the compile reads as silence.
      if (p.buffers[i]) noyau::elargir_bloc(p.buffers[i] + done, to, int(n));
      else std::memset(to, 0, n * sizeof(double));
    }
    embedded::run64(*p.object, p.registered.perform64, p.in_ptr.data(), p.out_ptr.data(), long(n));
    for (const std::size_t i : p.writes)
      if (p.buffers[i]) noyau::arrondir_bloc(p.out_ptr[std::size_t(p.layout.ports[i].inlet)], p.buffers[i] + done, int(n));
    done += n;
  }
}

}  // namespace norvakit::lv2
