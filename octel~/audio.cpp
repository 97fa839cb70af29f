// The audio side: dsp methods and the two perform routines.
#include "atomique.h"
#include "loi.h"
#include "noyau.h"
#include "octel.h"

#include <algorithm>
#include <cmath>

namespace {

// Control path: every current gain glides one step per sample towards its
// target (noyau.h). The glide state is fetched once and written back once:
// a retarget that lands during the block takes effect at the next one.
template <class S>
void chemin_controle(t_octel_tilde* x, const S* entree, S** sorties, int nech) {
  noyau::glissement e;
  for (int i = 0; i < OCTEL_NB_HP; ++i) {
    e.courant[i] = lire(x->gain_courant[i]);
    e.cible[i] = lire(x->gain_cible[i]);
    e.pas[i] = lire(x->pas_gain[i]);
  }
  noyau::controle_bloc(e, OCTEL_NB_HP, entree, sorties, nech);
  for (int i = 0; i < OCTEL_NB_HP; ++i) ecrire(x->gain_courant[i], e.courant[i]);
}

// Signal path: the law for every sample's position, without smoothing; T is
// the routine's arithmetic. Inlets without a signal give their held values.
// A position sample that is not a finite float gives silence for that
// sample. Nothing of the record changes.
template <class T, class S>
void chemin_signal(t_octel_tilde* x, const S* const* entrees, const bool* connecte, S** sorties,
                   int nech) {
  const T tenu[3] = {static_cast<T>(lire(x->val_entree1)), static_cast<T>(lire(x->val_entree2)),
                     static_cast<T>(lire(x->val_entree3))};
  const int32_t type = lire(x->type_repere);
  const float offset = lire(x->offset);
  const T k = octel_k<T>();
  const octel_directions<float> dir{x->cos_hp, x->sin_hp, x->cos_phi_hp, x->sin_phi_hp};
  const float* table = x->table_cos;
  T g[OCTEL_NB_HP];
  for (int d = nech - 1; d >= 0; --d) {
    const S s = entrees[0][d];
    T p[3];
    bool fini = true;
    for (int m = 0; m < 3; ++m) {
      p[m] = connecte[m + 1] ? static_cast<T>(entrees[m + 1][d]) : tenu[m];
      fini = fini && std::isfinite(static_cast<float>(p[m]));
    }
    if (!fini) {
      for (int i = OCTEL_NB_HP - 1; i >= 0; --i) sorties[i][d] = S(0);
      continue;
    }
    T px, py, pz;
    octel_convertir(type, p[0], p[1], p[2], table, px, py, pz);
    octel_gains<T, T>(px, py, pz, offset, k, dir, g);
    for (int i = OCTEL_NB_HP - 1; i >= 0; --i) sorties[i][d] = s * static_cast<S>(g[i]);
  }
}

// One block of either chain. T is the signal path's arithmetic.
template <class T, class S>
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
    chemin_signal<T>(x, entrees, connecte, sorties, nech);
  else
    chemin_controle(x, entrees[0], sorties, nech);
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
