// The host's side of a dsp call: the sample rate, and the recording of the
// perform routines that dsp and dsp64 methods register.
#include "embedded/hostcore/hostcore.h"
#include "embedded/hostcore/hostcore_internal.h"

#include <atomic>
#include <cstdarg>
#include <string>

namespace embedded {
namespace {

std::atomic<double> rate{44100.0};
Registered* recording = nullptr;  // set only during a dsp or dsp64 call
t_object chain_object{};          // what dsp64 methods receive as their chain

using FnDsp = void (*)(void*, t_signal**, short*);
using FnDsp64 = void (*)(void*, t_object*, short*, double, long, long);

}  // namespace

bool set_sample_rate(double hz, std::string* error) {
  // The range is tested positively and then negated because NaN fails both comparisons; testing
  // for hz < 0 or hz > the limit would let it through. A rate of 0 is accepted.
  if (!(hz >= 0.0 && hz <= 2147483647.0)) {
    if (error) *error = "no host runs at a sample rate of " + std::to_string(hz) + " Hz";
    return false;
  }
  rate.store(hz, std::memory_order_relaxed);
  return true;
}
double sample_rate() { return rate.load(std::memory_order_relaxed); }

t_object* dsp64_context() { return &chain_object; }

bool run32(Instance& inst, std::vector<Perform32>& routines) {
  bool ok = true;
  for (Perform32& p : routines) {
    t_int* w = p.words.data();
    ok = p.routine(w) == w + p.words.size() && ok;
  }
  if (!ok) inst.wrong_positions.fetch_add(1, std::memory_order_relaxed);
  return ok;
}

void report_audio_faults(Instance& inst) {
  const long n = inst.wrong_positions.load(std::memory_order_relaxed);
  if (n == inst.wrong_positions_said || inst.wrong_positions_said > 0) return;
  inst.wrong_positions_said = n;
  report_error(inst, "perform routine returned a wrong position in " + std::to_string(n) +
                         (n == 1 ? " block" : " blocks") + "; further ones are counted");
}

void run64(Instance& inst, const std::vector<Perform64>& routines, double** ins, double** outs, long frames) {
  for (const Perform64& p : routines)
    p.routine(inst.object, &chain_object, ins, inst.inlets, outs, inst.outlets, frames, p.flags, p.user);
}

bool call_dsp(Instance& inst, t_signal** signals, short* counts, Registered* out) {
  method m = private_method(inst, "dsp");
  if (!m) return false;
  // While this is set, dsp_add and dsp_addv append to out; the method reaches them without any
  // context argument. It must be cleared after the call, since out belongs to the caller and later
  // registrations have to be refused.
  recording = out;
  reinterpret_cast<FnDsp>(m)(inst.object, signals, counts);
  recording = nullptr;
  inst.in_chain = true;
  return true;
}

bool call_dsp64(Instance& inst, short* counts, double sr, long max_vector, Registered* out) {
  method m = private_method(inst, "dsp64");
  if (!m) return false;
  recording = out;
  reinterpret_cast<FnDsp64>(m)(inst.object, &chain_object, counts, sr, max_vector, 0);
  recording = nullptr;
  // Set even when the method registered nothing, so this tells that dsp64 was called, not that
  // there is something to run.
  inst.in_chain = true;
  return true;
}

}  // namespace embedded

extern "C" float sys_getsr(void) { return static_cast<float>(embedded::sample_rate()); }

extern "C" void dsp_addv(t_perfroutine f, long count, void** vector) {
  if (!embedded::recording || !f || count < 0 || (count > 0 && !vector)) {
    post("dsp_addv: ignored outside a dsp call or with bad arguments");
    return;
  }
  embedded::Perform32 p;
  p.routine = f;
  // The routine takes word 0, so its own arguments start at w[1].
  p.words.push_back(reinterpret_cast<t_int>(f));
  for (long i = 0; i < count; ++i) p.words.push_back(reinterpret_cast<t_int>(vector[i]));
  embedded::recording->perform32.push_back(std::move(p));
}

extern "C" void dsp_add(t_perfroutine f, long count, ...) {
  if (!embedded::recording || !f || count < 0) {
    post("dsp_add: ignored outside a dsp call or with bad arguments");
    return;
  }
  embedded::Perform32 p;
  p.routine = f;
  p.words.push_back(reinterpret_cast<t_int>(f));
  va_list ap;
  va_start(ap, count);
  // Arguments are read at the width of t_int, so callers must pass them at that width; a narrower
  // integer would be misread.
  for (long i = 0; i < count; ++i) p.words.push_back(va_arg(ap, t_int));
  va_end(ap);
  embedded::recording->perform32.push_back(std::move(p));
}

// Handles a single request: dsp_add64 sent to the host's chain object during a recorded call.
// Symbols are unique per text, so comparing pointers is enough. The arguments must come as object,
// routine, flags as a long, then user pointer. A null routine is dropped silently, and other
// requests leave a console line.
extern "C" void* object_method(void* o, t_symbol* s, ...) {
  if (o == &embedded::chain_object && s == gensym("dsp_add64") && embedded::recording) {
    va_list ap;
    va_start(ap, s);
    embedded::Perform64 p;
    (void)va_arg(ap, void*);  // the object, which the chain already knows
    p.routine = va_arg(ap, t_perfroutine64);
    p.flags = va_arg(ap, long);
    p.user = va_arg(ap, void*);
    va_end(ap);
    if (p.routine) embedded::recording->perform64.push_back(p);
    return nullptr;
  }
  post("object_method: \"%s\" not understood", s ? s->s_name : "");
  return nullptr;
}
