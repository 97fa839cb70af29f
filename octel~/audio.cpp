// The audio side: dsp methods and the two perform routines.
#include "kernel/atomics.h"
#include "kernel/glide.h"
#include "octel~/loi.h"
#include "octel~/octel.h"

#include <algorithm>
#include <cmath>

namespace {

// One block of either chain, S the sample type and the signal path's
// arithmetic.
template <class S>
void traiter_bloc(t_octel_tilde* x, const S* const* entrees, S** sorties, int nech) {
  if (x->entete.z_disabled || nech <= 0) return;
  bool connecte[4];
  for (int m = 0; m < 4; ++m) connecte[m] = lire(x->entree_connectee[m]) != 0;
  if (!connecte[0]) {
    for (int i = 0; i < OCTEL_NB_HP; ++i) std::fill(sorties[i], sorties[i] + nech, S(0));
    return;
  }
  // Held values follow the last sample of a connected position inlet, read
  // before any output is written; a sample that is not a finite float is
  // not kept.
  float* tenus[3] = {&x->val_entree1, &x->val_entree2, &x->val_entree3};
  for (int m = 1; m <= 3; ++m)
    if (connecte[m]) {
      const float dernier = static_cast<float>(entrees[m][nech - 1]);
      if (std::isfinite(dernier)) ecrire(*tenus[m - 1], dernier);
    }
  const bool signal = !lire(x->entrees_muettes) && (connecte[1] || connecte[2] || connecte[3]);
  if (signal)
    octel_tilde_chemin_signal(x, entrees, connecte, sorties, nech);
  else
    noyau::glisse::chemin_controle(x, OCTEL_NB_HP, entrees[0], sorties, nech);
}

}  // namespace

void octel_tilde_dsp(t_octel_tilde* x, t_signal** sp, short* count) {
  for (int m = 0; m < 4; ++m) ecrire(x->entree_connectee[m], count[m]);
  auto v = [sp](int k) { return reinterpret_cast<t_int>(sp[k]->s_vec); };
  dsp_add(octel_tilde_perform_signal, 14, reinterpret_cast<t_int>(x), v(0), v(1), v(2), v(3), v(4),
          v(5), v(6), v(7), v(8), v(9), v(10), v(11), static_cast<t_int>(sp[0]->s_n));
}

void octel_tilde_dsp64(t_octel_tilde* x, t_object* dsp64, short* count, double, long, long) {
  for (int m = 0; m < 4; ++m) ecrire(x->entree_connectee[m], count[m]);
  object_method(dsp64, gensym("dsp_add64"), x,
                reinterpret_cast<t_perfroutine64>(octel_tilde_perform_signal64), 0L,
                static_cast<void*>(nullptr));
}

t_int* octel_tilde_perform_signal(t_int* w) {
  auto* x = reinterpret_cast<t_octel_tilde*>(w[1]);
  const float* entrees[4];
  float* sorties[OCTEL_NB_HP];
  for (int m = 0; m < 4; ++m) entrees[m] = reinterpret_cast<const float*>(w[2 + m]);
  for (int i = 0; i < OCTEL_NB_HP; ++i) sorties[i] = reinterpret_cast<float*>(w[6 + i]);
  const t_int n = w[14];
  traiter_bloc<float>(x, entrees, sorties, static_cast<int>(std::clamp<t_int>(n, 0, INT32_MAX)));
  return w + 15;
}

void octel_tilde_perform_signal64(t_octel_tilde* x, t_object*, double** ins, long numins,
                                  double** outs, long numouts, long sampleframes, long, void*) {
  if (numins < 4 || numouts < OCTEL_NB_HP) return;
  const double* entrees[4] = {ins[0], ins[1], ins[2], ins[3]};
  traiter_bloc<double>(x, entrees, outs,
                       static_cast<int>(std::clamp<long>(sampleframes, 0, INT32_MAX)));
}

// gcc reports its note on the vector calling convention for the glide
// kernel's functions here, at the end of the file, where it compiles them;
// every one is inlined, so no vector crosses a call. Keep this last.
#pragma GCC diagnostic ignored "-Wpsabi"
