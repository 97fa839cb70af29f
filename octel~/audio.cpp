// The audio side: dsp methods and the two perform routines.
#include "atomique.h"
#include "loi.h"
#include "../noyau/controle.h"
#include "octel.h"

#include <algorithm>
#include <cmath>

namespace {

// Control path: every current gain glides one step per sample towards its
// target (controle.h). The glide state is fetched once and written back once:
// a retarget that lands during the block takes effect at the next one.
template <class S>
void chemin_controle(t_octel_tilde* x, const S* entree, S** sorties, int nech) {
  noyau::glissement e;
  bool arrive = true;
  for (int i = 0; i < OCTEL_NB_HP; ++i) {
    e.courant[i] = lire(x->gain_courant[i]);
    e.cible[i] = lire(x->gain_cible[i]);
    arrive = arrive && e.courant[i] == e.cible[i];
  }
  // Gains on their targets neither read their steps nor change.
  if (!arrive)
    for (int i = 0; i < OCTEL_NB_HP; ++i) e.pas[i] = lire(x->pas_gain[i]);
  noyau::controle_bloc(e, OCTEL_NB_HP, entree, sorties, nech);
  if (!arrive)
    for (int i = 0; i < OCTEL_NB_HP; ++i) ecrire(x->gain_courant[i], e.courant[i]);
}

// Signal path: the law for every sample's position, without smoothing; T is
// the routine's arithmetic, the sample type. Inlets without a signal give
// their held values. A slice of samples at a time: each sample's position
// and the law's four terms, then loudspeaker by loudspeaker the gains and
// the products, in loops of a fixed count that the compiler turns into
// vectors (controle.h chooses their width). Inputs are copied before any
// outlet is written, so outlets may share the inlets' memory. A position
// sample that is not a finite float gives silence for that sample: its
// source value and terms are taken as 0, and 0 times a gain of +0 is +0.
// Nothing of the record changes.
template <class T>
NOYAU_EN_LIGNE void chemin_signal(t_octel_tilde* x, const T* const* entrees, const bool* connecte, T* const* sorties,
                                  int nech) {
  constexpr int L = noyau::TRANCHE;
  const T tenu[3] = {static_cast<T>(lire(x->val_entree1)), static_cast<T>(lire(x->val_entree2)),
                     static_cast<T>(lire(x->val_entree3))};
  const int32_t type = lire(x->type_repere);
  const float offset = lire(x->offset);
  const T k = octel_k<T>();
  const float* table = x->table_cos;
  alignas(32) T v[L], p[3][L], X[L], Y[L], Z[L], W[L];
  for (int debut = 0; debut < nech; debut += L) {
    const int len = nech - debut < L ? nech - debut : L;
    std::fill(v + len, v + L, T(0));
    std::copy(entrees[0] + debut, entrees[0] + debut + len, v);
    for (int m = 0; m < 3; ++m) {
      if (connecte[m + 1]) std::copy(entrees[m + 1] + debut, entrees[m + 1] + debut + len, p[m]);
      if (!connecte[m + 1] || len < L) std::fill(p[m] + (connecte[m + 1] ? len : 0), p[m] + L, tenu[m]);
    }
    // f - f is 0 exactly when f is finite.
    for (int s = 0; s < L; ++s) {
      const float a = static_cast<float>(p[0][s]), b = static_cast<float>(p[1][s]), c = static_cast<float>(p[2][s]);
      const bool fini = (a - a == 0.0f) & (b - b == 0.0f) & (c - c == 0.0f);
      v[s] = fini ? v[s] : T(0);
      for (int m = 0; m < 3; ++m) p[m][s] = fini ? p[m][s] : T(0);
    }
    if (type == 0 || type == 2)
      for (int s = 0; s < L; ++s) octel_convertir(type, p[0][s], p[1][s], p[2][s], table, p[0][s], p[1][s], p[2][s]);
    // Two loops, so that the compiler keeps the terms' arithmetic out of a
    // branch and vectorises it: a far source becomes the centre with w = 0.
    for (int s = 0; s < L; ++s) {
      const bool proche = octel_proche<T, T>(p[0][s], p[1][s], p[2][s]);
      W[s] = proche ? T(1) : T(0);
      for (int m = 0; m < 3; ++m) p[m][s] = proche ? p[m][s] : T(0);
    }
    for (int s = 0; s < L; ++s) {
      const octel_termes<T> t = octel_termes_de<T, T>(p[0][s], p[1][s], p[2][s], offset, W[s]);
      X[s] = t.X;
      Y[s] = t.Y;
      Z[s] = t.Z;
      W[s] = t.W;
    }
    for (int i = OCTEL_NB_HP - 1; i >= 0; --i) {
      const T c = x->cos_hp[i], sn = x->sin_hp[i], cp = x->cos_phi_hp[i], sp = x->sin_phi_hp[i];
      T* o = sorties[i] + debut;
      if (len == L)
        for (int s = 0; s < L; ++s) o[s] = v[s] * octel_gain_hp<T, T>({X[s], Y[s], Z[s], W[s]}, k, c, sn, cp, sp);
      else
        for (int s = 0; s < len; ++s) o[s] = v[s] * octel_gain_hp<T, T>({X[s], Y[s], Z[s], W[s]}, k, c, sn, cp, sp);
    }
  }
}

NOYAU_CLONES void signal32(t_octel_tilde* x, const float* const* e, const bool* c, float* const* s, int nech) {
  chemin_signal(x, e, c, s, nech);
}
NOYAU_CLONES void signal64(t_octel_tilde* x, const double* const* e, const bool* c, double* const* s, int nech) {
  chemin_signal(x, e, c, s, nech);
}
void signal_bloc(t_octel_tilde* x, const float* const* e, const bool* c, float* const* s, int nech) {
  signal32(x, e, c, s, nech);
}
void signal_bloc(t_octel_tilde* x, const double* const* e, const bool* c, double* const* s, int nech) {
  signal64(x, e, c, s, nech);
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
    signal_bloc(x, entrees, connecte, sorties, nech);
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
