// The host half of the Pd bridge: the shared host core adapted to Pd. It is
// built with the plug-in's host operations renamed, so what it defines is
// what the plug-in calls, and nothing here reaches Pd but through bridge.h.
#include "bridge.h"
#include "hostcore.h"
#include "macroman.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace pdbridge {

struct Object {
  embedded::Instance* instance = nullptr;
  void* owner = nullptr;
  Chain chain = Chain::Bits64;
  bool compiled = false;
  int n = 0;
  embedded::Registered registered;
  std::vector<float*> pd_in, pd_out;  // Pd's vectors for this compile
  // 64-bit chain: the widened inlets and the outlets before rounding.
  std::vector<std::vector<double>> in64, out64;
  std::vector<double*> in_ptr64, out_ptr64;
  // 32-bit chain of an object that forbids in-place: private inlet copies.
  std::vector<std::vector<float>> in32;
  std::vector<t_signal> signals;
};

namespace {

void* creating_owner = nullptr;  // the Pd object of a creation under way

t_atom to_atom(const Atom& a) {
  if (a.is_symbol) return embedded::make_symbol(a.symbol ? a.symbol : "");
  const float v = a.number;
  if (v == std::trunc(v) && v >= -2147483648.0f && v < 2147483648.0f)
    return embedded::make_long(static_cast<t_atom_long>(v));
  return embedded::make_float(v);
}

std::vector<t_atom> to_atoms(int argc, const Atom* argv) {
  std::vector<t_atom> out;
  for (int i = 0; i < argc; ++i) out.push_back(to_atom(argv[i]));
  return out;
}

t_class* loaded_class = nullptr;

}  // namespace

const char* load(int (*entry)(void), double sample_rate) {
  embedded::set_sample_rate(sample_rate);
  const std::size_t known = embedded::all_classes().size();
  entry();
  const std::vector<t_class*> classes = embedded::all_classes();
  for (std::size_t i = known; i < classes.size(); ++i)
    if (embedded::box_class(embedded::class_name_of(classes[i])) == classes[i]) loaded_class = classes[i];
  return loaded_class ? embedded::class_name_of(loaded_class) : nullptr;
}

Object* create(void* owner, const char* name, int argc, const Atom* argv, double sample_rate) {
  if (!loaded_class) return nullptr;
  embedded::set_sample_rate(sample_rate);
  creating_owner = owner;
  embedded::Instance* inst = embedded::construct(loaded_class, gensym(name), to_atoms(argc, argv));
  creating_owner = nullptr;
  if (!inst) return nullptr;
  auto* o = new Object;
  o->instance = inst;
  o->owner = owner;
  inst->adapter = o;
  return o;
}

void destroy(Object* o) {
  if (!o) return;
  embedded::destroy(o->instance);
  delete o;
}

int inlets(const Object* o) { return o->instance->inlets; }
int outlets(const Object* o) { return o->instance->outlets; }

bool has_chain(const Object* o, Chain chain) {
  return embedded::responds_to(*o->instance, chain == Chain::Bits64 ? "dsp64" : "dsp");
}

void deliver(Object* o, int inlet, const char* selector, int argc, const Atom* argv) {
  embedded::send(*o->instance, inlet, embedded::make_message(selector, to_atoms(argc, argv)));
}

void deliver_number(Object* o, int inlet, float value) {
  Atom a;
  a.number = value;
  const t_atom atom = to_atom(a);
  embedded::send(*o->instance, inlet, embedded::make_message(atom.a_type == A_LONG ? "int" : "float", {atom}));
}

bool compile(Object* o, Chain chain, double sample_rate, int n, float* const* ins, float* const* outs,
             const short* counts) {
  embedded::Instance& inst = *o->instance;
  const std::size_t nin = static_cast<std::size_t>(inst.inlets), nout = static_cast<std::size_t>(inst.outlets);
  const std::size_t len = static_cast<std::size_t>(n < 1 ? 1 : n);
  o->compiled = false;
  o->registered = embedded::Registered{};
  o->chain = chain;
  o->n = n;
  o->pd_in.assign(ins, ins + nin);
  o->pd_out.assign(outs, outs + nout);
  embedded::set_sample_rate(sample_rate);
  std::vector<short> c(counts, counts + nin);
  bool ok;
  if (chain == Chain::Bits64) {
    o->in64.assign(nin, std::vector<double>(len, 0.0));
    o->out64.assign(nout, std::vector<double>(len, 0.0));
    o->in_ptr64.clear();
    o->out_ptr64.clear();
    for (auto& v : o->in64) o->in_ptr64.push_back(v.data());
    for (auto& v : o->out64) o->out_ptr64.push_back(v.data());
    ok = embedded::call_dsp64(inst, c.data(), sample_rate, n, &o->registered);
  } else {
    // Pd may give an outlet the memory of an inlet; an object that forbids
    // it reads private copies of its inlets instead.
    const bool copy = (reinterpret_cast<t_pxobject*>(inst.object)->z_flags & Z_NO_INPLACE) != 0;
    o->in32.assign(copy ? nin : 0, std::vector<float>(len, 0.0f));
    o->signals.assign(nin + nout, t_signal{});
    std::vector<t_signal*> sp;
    for (std::size_t i = 0; i < nin + nout; ++i) {
      t_signal& s = o->signals[i];
      s.s_n = n;
      s.s_vec = i < nin ? (copy ? o->in32[i].data() : ins[i]) : outs[i - nin];
      sp.push_back(&s);
    }
    ok = embedded::call_dsp(inst, sp.data(), c.data(), &o->registered);
  }
  o->compiled = ok;
  return ok;
}

void perform(Object* o) {
  const std::size_t n = static_cast<std::size_t>(o->n);
  if (!o->compiled || !o->instance->in_chain) {
    for (float* out : o->pd_out) std::memset(out, 0, n * sizeof(float));
    return;
  }
  if (o->chain == Chain::Bits64) {
    for (std::size_t i = 0; i < o->pd_in.size(); ++i)
      for (std::size_t s = 0; s < n; ++s) o->in64[i][s] = static_cast<double>(o->pd_in[i][s]);
    embedded::run64(*o->instance, o->registered.perform64, o->in_ptr64.data(), o->out_ptr64.data(), o->n);
    for (std::size_t k = 0; k < o->pd_out.size(); ++k)
      for (std::size_t s = 0; s < n; ++s) o->pd_out[k][s] = static_cast<float>(o->out64[k][s]);
    return;
  }
  for (std::size_t i = 0; i < o->in32.size(); ++i) std::memcpy(o->in32[i].data(), o->pd_in[i], n * sizeof(float));
  // A routine that returns a wrong position is reported once and the
  // object leaves the chain, as running it again could go anywhere.
  if (!embedded::run32(*o->instance, o->registered.perform32)) o->compiled = false;
}

}  // namespace pdbridge

namespace embedded {

void console_emit(const ConsoleLine& line, const Instance* sender) {
  std::string text = norvakit::console_utf8(line.text);
  if (line.has_sender) text = line.sender + ": " + text;
  void* owner = sender && sender->adapter ? static_cast<pdbridge::Object*>(sender->adapter)->owner
                                          : pdbridge::creating_owner;
  pdbridge::console(line.kind == ConsoleLine::Error, owner, text.c_str());
}

}  // namespace embedded
