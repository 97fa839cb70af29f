// The host half of the Pd bridge: the shared host core adapted to Pd. It is
// built with the plug-in's host operations renamed, so what it defines is
// what the plug-in calls, and nothing here reaches Pd but through bridge.h.
#include "pd/bridge.h"
#include "embedded/hostcore/hostcore.h"
#include "kernel/conversion.h"
#include "embedded/console_text/macroman.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace pdbridge {

struct Object {
  embedded::Instance* instance = nullptr;
  void* owner = nullptr;
  Chain chain = Chain::Bits32;
  bool compiled = false;
  int n = 0;
  embedded::Registered registered;
  std::vector<float*> pd_out;  // Pd's outlet vectors for this compile
  // 64-bit chain: a block of doubles for each inlet and outlet; the
  // connected inlets are widened into theirs, the others stay zero, and the
  // connected outlets are rounded back into Pd's.
  std::vector<double> store64;
  std::vector<double*> in_ptr64, out_ptr64;
  std::vector<std::pair<const float*, double*>> widened;
  std::vector<std::pair<const double*, float*>> rounded;
  // 32-bit chain of an object that forbids in-place: a private copy of each
  // inlet whose vector Pd also gave to an outlet.
  std::vector<float> store32;
  std::vector<std::pair<const float*, float*>> copied;
  std::vector<t_signal> signals;
  // Reused by each message to the object, so that delivering one allocates
  // nothing; a message that arrives while one is delivered gets its own.
  embedded::Message message;
  bool delivering = false;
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

// The core's symbol for a selector, found by the address of its name; the
// last one found answers a run of the same selector at once.
t_symbol* selector_symbol(const char* name) {
  static std::unordered_map<const char*, t_symbol*> known;
  static const char* last_name = nullptr;
  static t_symbol* last = nullptr;
  if (name == last_name) return last;
  auto [it, fresh] = known.try_emplace(name, nullptr);
  if (fresh) it->second = gensym(name);
  last_name = name;
  return last = it->second;
}

// Sends a message in the object's reused record, or in a fresh one while
// the object is still taking another (a plug-in that answers a message by
// sending itself one).
void send_reused(Object* o, int inlet, t_symbol* selector, int argc, const Atom* argv) {
  embedded::Message local;
  embedded::Message& m = o->delivering ? local : o->message;
  const bool outer = !o->delivering;
  o->delivering = true;
  m.selector = selector;
  m.args.clear();
  for (int i = 0; i < argc; ++i) m.args.push_back(to_atom(argv[i]));
  embedded::send(*o->instance, inlet, m);
  if (outer) o->delivering = false;
}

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
  send_reused(o, inlet, selector_symbol(selector), argc, argv);
}

void deliver_number(Object* o, int inlet, float value) {
  Atom a;
  a.number = value;
  const bool whole = to_atom(a).a_type == A_LONG;
  send_reused(o, inlet, selector_symbol(whole ? "int" : "float"), 1, &a);
}

bool compile(Object* o, Chain chain, double sample_rate, int n, float* const* ins, float* const* outs,
             const short* counts, const bool* outlet_used) {
  embedded::Instance& inst = *o->instance;
  const std::size_t nin = static_cast<std::size_t>(inst.inlets), nout = static_cast<std::size_t>(inst.outlets);
  const std::size_t len = static_cast<std::size_t>(n < 1 ? 1 : n);
  o->compiled = false;
  o->registered = embedded::Registered{};
  o->chain = chain;
  o->n = n;
  o->pd_out.assign(outs, outs + nout);
  embedded::set_sample_rate(sample_rate);
  std::vector<short> c(counts, counts + nin);
  bool ok;
  if (chain == Chain::Bits64) {
    o->store64.assign((nin + nout) * len, 0.0);
    o->in_ptr64.clear();
    o->out_ptr64.clear();
    o->widened.clear();
    o->rounded.clear();
    for (std::size_t i = 0; i < nin; ++i) {
      o->in_ptr64.push_back(o->store64.data() + i * len);
      if (counts[i] > 0) o->widened.emplace_back(ins[i], o->in_ptr64.back());
    }
    for (std::size_t k = 0; k < nout; ++k) {
      o->out_ptr64.push_back(o->store64.data() + (nin + k) * len);
      if (outlet_used[k]) o->rounded.emplace_back(o->out_ptr64.back(), outs[k]);
    }
    ok = embedded::call_dsp64(inst, c.data(), sample_rate, n, &o->registered);
  } else {
    // Pd may give an outlet the memory of an inlet; an object that forbids
    // it reads private copies of those inlets instead: one per vector, as
    // the inlets that one outlet feeds share its vector.
    const bool no_inplace = (reinterpret_cast<t_pxobject*>(inst.object)->z_flags & Z_NO_INPLACE) != 0;
    std::vector<const float*> shared;
    for (std::size_t i = 0; i < nin && no_inplace; ++i)
      if (std::find(outs, outs + nout, ins[i]) != outs + nout &&
          std::find(shared.begin(), shared.end(), ins[i]) == shared.end())
        shared.push_back(ins[i]);
    o->store32.assign(shared.size() * len, 0.0f);
    o->copied.clear();
    for (std::size_t j = 0; j < shared.size(); ++j) o->copied.emplace_back(shared[j], o->store32.data() + j * len);
    std::vector<float*> vec(ins, ins + nin);
    for (std::size_t i = 0; i < nin; ++i)
      for (const auto& [from, to] : o->copied)
        if (ins[i] == from) vec[i] = to;
    o->signals.assign(nin + nout, t_signal{});
    std::vector<t_signal*> sp;
    for (std::size_t i = 0; i < nin + nout; ++i) {
      t_signal& s = o->signals[i];
      s.s_n = n;
      s.s_vec = i < nin ? vec[i] : outs[i - nin];
      sp.push_back(&s);
    }
    ok = embedded::call_dsp(inst, sp.data(), c.data(), &o->registered);
  }
  o->compiled = ok;
  return ok;
}

void perform(Object* o) {
  const int n = o->n;
  if (!o->compiled || !o->instance->in_chain) {
    for (float* out : o->pd_out) std::memset(out, 0, static_cast<std::size_t>(n) * sizeof(float));
    return;
  }
  if (o->chain == Chain::Bits64) {
    for (const auto& [from, to] : o->widened) noyau::elargir_bloc(from, to, n);
    embedded::run64(*o->instance, o->registered.perform64, o->in_ptr64.data(), o->out_ptr64.data(), n);
    for (const auto& [from, to] : o->rounded) noyau::arrondir_bloc(from, to, n);
    return;
  }
  for (const auto& [from, to] : o->copied) std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(float));
  // A routine that returns a wrong position is reported at once (Pd's
  // scheduler prints from its DSP tick) and the object leaves the chain,
  // as running it again could go anywhere.
  if (!embedded::run32(*o->instance, o->registered.perform32)) {
    o->compiled = false;
    embedded::report_audio_faults(*o->instance);
  }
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
