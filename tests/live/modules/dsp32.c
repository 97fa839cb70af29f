/* A signal class with a dsp method and no dsp64 method: one source in,
   the same out, on the 32-bit chain only. The live host runs the 64-bit
   chain, where it cannot compile. */
#include "host/host.h"

#include <string.h>

typedef struct {
  t_pxobject head;
} t_dsp32;

static t_class *dsp32_class = NULL;

static void *dsp32_new(t_symbol *name, long argc, t_atom *argv) {
  (void)name, (void)argc, (void)argv;
  t_dsp32 *x = (t_dsp32 *)object_alloc(dsp32_class);
  if (!x) return NULL;
  z_dsp_setup(&x->head, 1);
  outlet_new(x, "signal");
  return x;
}

static void dsp32_free(t_dsp32 *x) { z_dsp_free(&x->head); }

static t_int *dsp32_perform(t_int *w) {
  memmove((float *)w[2], (const float *)w[1], sizeof(float) * (size_t)w[3]);
  return w + 4;
}

static void dsp32_dsp(t_dsp32 *x, t_signal **sp, short *count) {
  (void)x, (void)count;
  dsp_add(dsp32_perform, 3, sp[0]->s_vec, sp[1]->s_vec, (t_int)sp[0]->s_n);
}

__attribute__((visibility("default"))) int main(void) {
  dsp32_class = class_new("dsp32~", (method)dsp32_new, (method)dsp32_free, sizeof(t_dsp32), NULL, A_GIMME, A_NOTHING);
  class_addmethod(dsp32_class, (method)dsp32_dsp, "dsp", A_CANT, A_NOTHING);
  class_dspinit(dsp32_class);
  class_register(gensym("box"), dsp32_class);
  return 0;
}
