// The Pd half of the bridge: a Pd class that stands for the plug-in's class,
// one Pd object per plug-in object. Built without the renamed host
// operations: every call here is Pd's own.
#include "pd/bridge.h"

#include <cstddef>
#include <m_pd.h>
// These two declare C functions without saying so to C++.
extern "C" {
#include <m_imp.h>
#include <g_canvas.h>
}

#include <string.h>

#include <memory>
#include <vector>

#ifndef NORVAKIT_PD_SETUP
#error "NORVAKIT_PD_SETUP names the setup function of the module"
#endif

// The plug-in's entry point, under the name the build gives it.
extern "C" int norvakit_pd_main(void);

namespace {

t_class* box_class = nullptr;
t_class* settings_class = nullptr;
// Pd's own sample type by default; "norvakit chain 64" for the plug-ins' 64-bit routines.
pdbridge::Chain chain = pdbridge::Chain::Bits32;  // for every later compile

// Pd's value of an inlet right of the first, and the one delivered last.
struct t_held {
  t_float* value;
  t_float seen;
  int inlet;
};

struct t_box {
  t_object obj;
  t_float main_scalar;  // the left inlet's value with no signal; unused
  pdbridge::Object* object;
  t_canvas* canvas;
  int inlets;
  std::vector<t_held>* held;  // one per inlet right of the first
};

pdbridge::Atom from_pd(const t_atom& a) {
  pdbridge::Atom out;
  if (a.a_type == A_FLOAT) {
    out.number = a.a_w.w_float;
  } else {
    out.is_symbol = true;
    out.symbol = a.a_type == A_SYMBOL ? a.a_w.w_symbol->s_name : "";
  }
  return out;
}

// A message on the left inlet; the atoms of a short one stay on the stack.
void deliver(t_box* x, t_symbol* s, int argc, t_atom* argv) {
  constexpr int SHORT = 16;
  pdbridge::Atom few[SHORT];
  std::vector<pdbridge::Atom> many;
  pdbridge::Atom* atoms = few;
  if (argc > SHORT) {
    many.resize(static_cast<std::size_t>(argc));
    atoms = many.data();
  }
  for (int i = 0; i < argc; ++i) atoms[i] = from_pd(argv[i]);
  pdbridge::deliver(x->object, 0, s->s_name, argc, atoms);
}

void* box_new(t_symbol* s, int argc, t_atom* argv) {
  std::vector<pdbridge::Atom> atoms;
  for (int i = 0; i < argc; ++i) atoms.push_back(from_pd(argv[i]));
  auto* x = reinterpret_cast<t_box*>(pd_new(box_class));
  x->main_scalar = 0;
  x->canvas = canvas_getcurrent();
  x->object = pdbridge::create(x, s->s_name, argc, atoms.data(), sys_getsr());
  if (!x->object) {
    pd_free(&x->obj.ob_pd);
    return nullptr;
  }
  x->inlets = pdbridge::inlets(x->object);
  for (int i = 1; i < x->inlets; ++i) inlet_new(&x->obj, &x->obj.ob_pd, &s_signal, &s_signal);
  for (int k = 0; k < pdbridge::outlets(x->object); ++k) outlet_new(&x->obj, &s_signal);
  x->held = new std::vector<t_held>();
  for (int i = 1; i < x->inlets; ++i)
    if (t_float* f = obj_findsignalscalar(&x->obj, i)) x->held->push_back({f, *f, i});
  return x;
}

void box_free(t_box* x) {
  pdbridge::destroy(x->object);
  delete x->held;
}

void box_bang(t_box* x) { deliver(x, &s_bang, 0, nullptr); }
void box_float(t_box* x, t_floatarg f) { pdbridge::deliver_number(x->object, 0, f); }
void box_list(t_box* x, t_symbol*, int argc, t_atom* argv) { deliver(x, &s_list, argc, argv); }
void box_anything(t_box* x, t_symbol* s, int argc, t_atom* argv) { deliver(x, s, argc, argv); }

// Whether an inlet's value is the one delivered last, bit for bit: a NaN
// held there (snapshot~ of a NaN signal) is no change at the next block.
bool same(t_float a, t_float b) { return memcmp(&a, &b, sizeof a) == 0; }

// A number sent to an inlet right of the first only sets that inlet's
// value in Pd; it reaches the plug-in as a message at the start of the next
// block, when it differs from the one delivered last.
//
// This runs in Pd's DSP tick, on the scheduler thread that also runs the
// patch's messages between ticks, so the plug-in's message methods and its
// perform routines never run at once.
t_int* box_perform(t_int* w) {
  auto* x = reinterpret_cast<t_box*>(w[1]);
  // Messages delivered inside the DSP tick: the held numbers reach the
  // plug-in's message method here, on the audio thread, before the block.
  for (t_held& h : *x->held)
    if (!same(*h.value, h.seen)) {
      h.seen = *h.value;
      pdbridge::deliver_number(x->object, h.inlet, h.seen);
    }
  pdbridge::perform(x->object);
  return w + 2;
}

void box_dsp(t_box* x, t_signal** sp) {
  const int nin = x->inlets, nout = pdbridge::outlets(x->object);
  // Pd gives no connection counts: count the signal cables into each inlet,
  // and see which outlets have a cable.
  std::vector<short> counts(static_cast<std::size_t>(nin), 0);
  std::unique_ptr<bool[]> used(new bool[static_cast<std::size_t>(nout > 0 ? nout : 1)]());
  t_linetraverser t;
  linetraverser_start(&t, x->canvas);
  while (linetraverser_next(&t)) {
    if (t.tr_ob2 == &x->obj && t.tr_inno >= 0 && t.tr_inno < nin && obj_issignaloutlet(t.tr_ob, t.tr_outno))
      ++counts[static_cast<std::size_t>(t.tr_inno)];
    if (t.tr_ob == &x->obj && t.tr_outno >= 0 && t.tr_outno < nout) used[static_cast<std::size_t>(t.tr_outno)] = true;
  }
  std::vector<float*> ins, outs;
  for (int i = 0; i < nin; ++i) ins.push_back(sp[i]->s_vec);
  for (int k = 0; k < nout; ++k) outs.push_back(sp[nin + k]->s_vec);
  pdbridge::Chain c = chain;
  if (!pdbridge::has_chain(x->object, c))
    c = c == pdbridge::Chain::Bits64 ? pdbridge::Chain::Bits32 : pdbridge::Chain::Bits64;
  pdbridge::compile(x->object, c, sp[0]->s_sr, sp[0]->s_n, ins.data(), outs.data(), counts.data(), used.get());
  dsp_add(box_perform, 1, x);
}

// "norvakit chain 32" (the default) or "chain 64": the chain of every
// object of the family from the next dsp compile on, which it triggers.
struct t_settings {
  t_pd pd;
};

void settings_chain(t_settings*, t_floatarg bits) {
  if (bits != 32 && bits != 64) {
    pd_error(nullptr, "norvakit: chain 32 or chain 64");
    return;
  }
  const pdbridge::Chain next = bits == 32 ? pdbridge::Chain::Bits32 : pdbridge::Chain::Bits64;
  if (next == chain) return;
  chain = next;
  canvas_update_dsp();
}

}  // namespace

namespace pdbridge {

void console(bool error, void* owner, const char* text) {
  if (error)
    pd_error(owner, "%s", text);
  else
    post("%s", text);
}

}  // namespace pdbridge

extern "C" __attribute__((visibility("default"))) void NORVAKIT_PD_SETUP(void) {
  const char* name = pdbridge::load(norvakit_pd_main, sys_getsr());
  if (!name) {
    pd_error(nullptr, "norvakit: the module registered no class");
    return;
  }
  box_class = class_new(gensym(name), reinterpret_cast<t_newmethod>(reinterpret_cast<void (*)(void)>(box_new)),
                        reinterpret_cast<t_method>(box_free), sizeof(t_box), CLASS_DEFAULT, A_GIMME, 0);
  // What CLASS_MAINSIGNALIN does, without its null-pointer arithmetic.
  class_domainsignalin(box_class, static_cast<int>(offsetof(t_box, main_scalar)));
  // After the line above, which takes floats for the inlet's value: here a
  // float on the left inlet is a message to the plug-in.
  class_addbang(box_class, reinterpret_cast<t_method>(box_bang));
  class_addfloat(box_class, reinterpret_cast<t_method>(box_float));
  class_addlist(box_class, reinterpret_cast<t_method>(box_list));
  class_addanything(box_class, reinterpret_cast<t_method>(box_anything));
  class_addmethod(box_class, reinterpret_cast<t_method>(box_dsp), gensym("dsp"), A_CANT, 0);

  settings_class = class_new(gensym("norvakit-settings"), nullptr, nullptr, sizeof(t_settings), CLASS_PD, A_NULL);
  class_addmethod(settings_class, reinterpret_cast<t_method>(settings_chain), gensym("chain"), A_FLOAT, 0);
  auto* settings = reinterpret_cast<t_settings*>(pd_new(settings_class));
  pd_bind(&settings->pd, gensym("norvakit"));
}
