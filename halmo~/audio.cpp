// The audio side: dsp methods and the two perform routines.
#include "atomique.h"
#include "halmo.h"
#include "loi.h"
#include "../noyau/controle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Control path: every current gain glides one step per sample towards its
// target (controle.h). The glide state is fetched once and written back once:
// a retarget that lands during the block takes effect at the next one.
template <class S>
void chemin_controle(t_halmo_tilde* x, int n, const S* entree, S* const* sorties, int nech) {
  noyau::glissement e;
  bool arrive = true;
  for (int k = 0; k < n; ++k) {
    e.courant[k] = lire(x->gain_courant[k]);
    e.cible[k] = lire(x->gain_cible[k]);
    arrive = arrive && e.courant[k] == e.cible[k];
  }
  // Gains on their targets neither read their steps nor change.
  if (!arrive)
    for (int k = 0; k < n; ++k) e.pas[k] = lire(x->pas_gain[k]);
  e.arrive = arrive;
  noyau::controle_bloc(e, n, entree, sorties, nech);
  if (!arrive)
    for (int k = 0; k < n; ++k) ecrire(x->gain_courant[k], e.courant[k]);
}

// Signal path: the law for every sample's position, without smoothing, in
// the arithmetic T of the chain (the sample type, float or double). A slice
// of samples at a time: first each sample's position and the law's three
// terms, then loudspeaker by loudspeaker the gains and the products, loops
// of a fixed count that the compiler turns into vectors (controle.h chooses
// their width). Inputs are copied before any outlet is written, so outlets
// may share the inlets' memory. A non-finite position sample gives silence
// for that sample: its source value and terms are taken as 0, and a gain of
// 0 times 0 is +0.
template <class T>
NOYAU_EN_LIGNE void chemin_signal(t_halmo_tilde* x, int n, const T* const* entrees, const bool* connecte,
                                  T* const* sorties, int nech) {
  constexpr int L = noyau::TRANCHE;
  float c[HALMO_MAX_HP], sn[HALMO_MAX_HP], d[HALMO_MAX_HP];
  for (int k = 0; k < n; ++k) {
    c[k] = lire(x->cos_hp[k]);
    sn[k] = lire(x->sin_hp[k]);
    d[k] = lire(x->dist_hp[k]);
  }
  const T offset = T(lire(x->offset));
  const T k_norme = halmo_normalisation<T>(n);
  const T tenu1 = T(lire(x->val_entree1)), tenu2 = T(lire(x->val_entree2));
  const bool polaire = lire(x->type_repere) == 0;
  const float* table = x->table_cos;
  alignas(32) T v[L], px[L], py[L], gx[L], gy[L], g0[L];
  for (int debut = 0; debut < nech; debut += L) {
    const int len = nech - debut < L ? nech - debut : L;
    std::fill(v + len, v + L, T(0));
    std::copy(entrees[0] + debut, entrees[0] + debut + len, v);
    if (connecte[1]) std::copy(entrees[1] + debut, entrees[1] + debut + len, px);
    if (!connecte[1] || len < L) std::fill(px + (connecte[1] ? len : 0), px + L, tenu1);
    if (connecte[2]) std::copy(entrees[2] + debut, entrees[2] + debut + len, py);
    if (!connecte[2] || len < L) std::fill(py + (connecte[2] ? len : 0), py + L, tenu2);
    // x - x is 0 exactly when x is finite.
    for (int s = 0; s < L; ++s) {
      const bool fini = px[s] - px[s] == T(0) && py[s] - py[s] == T(0);
      v[s] = fini ? v[s] : T(0);
      px[s] = fini ? px[s] : T(0);
      py[s] = fini ? py[s] : T(0);
    }
    if (polaire)
      for (int s = 0; s < L; ++s) {
        const int32_t j = halmo_indice_table(halmo_produit_table(py[s]));
        const T r = px[s];
        px[s] = r * T(table[j]);
        py[s] = r * T(table[(1024 - j) & 4095]);
      }
    for (int s = 0; s < L; ++s) {
      const halmo_termes<T> t = halmo_encoder<T, T>(px[s], py[s], offset);
      gx[s] = t.gx;
      gy[s] = t.gy;
      g0[s] = t.g0;
    }
    for (int k = 0; k < n; ++k) {
      const T ck = c[k], sk = sn[k], dk = d[k];
      T* o = sorties[k] + debut;
      if (len == L)
        for (int s = 0; s < L; ++s) o[s] = v[s] * halmo_gain_hp<T, T>({gx[s], gy[s], g0[s]}, ck, sk, k_norme, dk);
      else
        for (int s = 0; s < len; ++s) o[s] = v[s] * halmo_gain_hp<T, T>({gx[s], gy[s], g0[s]}, ck, sk, k_norme, dk);
    }
  }
}

NOYAU_CLONES void signal32(t_halmo_tilde* x, int n, const float* const* entrees, const bool* connecte,
                           float* const* sorties, int nech) {
  chemin_signal(x, n, entrees, connecte, sorties, nech);
}
NOYAU_CLONES void signal64(t_halmo_tilde* x, int n, const double* const* entrees, const bool* connecte,
                           double* const* sorties, int nech) {
  chemin_signal(x, n, entrees, connecte, sorties, nech);
}
void signal_bloc(t_halmo_tilde* x, int n, const float* const* e, const bool* c, float* const* s, int nech) {
  signal32(x, n, e, c, s, nech);
}
void signal_bloc(t_halmo_tilde* x, int n, const double* const* e, const bool* c, double* const* s, int nech) {
  signal64(x, n, e, c, s, nech);
}

// One block of either chain: T is the signal path's arithmetic, S the
// sample type.
template <class T, class S>
void traiter_bloc(t_halmo_tilde* x, const S* const* entrees, S* const* sorties, int nech) {
  if (x->entete.z_disabled || nech <= 0) return;
  const int m = x->nb_sorties;
  bool connecte[3];
  for (int i = 0; i < 3; ++i) connecte[i] = lire(x->entree_connectee[i]) != 0;
  if (!connecte[0]) {
    for (int k = 0; k < m; ++k) std::fill(sorties[k], sorties[k] + nech, S(0));
    return;
  }
  // Held values follow the last sample of a connected position inlet; a
  // sample that a float cannot hold is not kept.
  for (int i = 1; i <= 2; ++i)
    if (connecte[i]) {
      const float dernier = static_cast<float>(entrees[i][nech - 1]);
      if (std::isfinite(dernier)) ecrire(i == 1 ? x->val_entree1 : x->val_entree2, dernier);
    }
  const int n = std::clamp(static_cast<int>(lire(x->nb_hp)), 2, m);
  if (!lire(x->entrees_muettes) && (connecte[1] || connecte[2]))
    signal_bloc(x, n, entrees, connecte, sorties, nech);
  else
    chemin_controle(x, n, entrees[0], sorties, nech);
  for (int k = n; k < m; ++k) std::fill(sorties[k], sorties[k] + nech, S(0));
}

}  // namespace

void halmo_tilde_remplir_table_cos(float* table) {
  for (int j = 0; j < HALMO_TAILLE_TABLE; ++j)
    table[j] = static_cast<float>(std::cos(2.0 * j * static_cast<double>(HALMO_PI) / 4096.0));
}

void halmo_tilde_dsp(t_halmo_tilde* x, t_signal** sp, short* count) {
  for (int i = 0; i < 3; ++i) ecrire(x->entree_connectee[i], count[i]);
  const int m = x->nb_sorties;
  void* vecteur[HALMO_MAX_HP + 5];
  vecteur[0] = x;
  for (int i = 0; i < 3 + m; ++i) vecteur[1 + i] = sp[i]->s_vec;
  vecteur[4 + m] = reinterpret_cast<void*>(static_cast<t_int>(sp[0]->s_n));
  dsp_addv(halmo_tilde_perform_signal, m + 5, vecteur);
}

void halmo_tilde_dsp64(t_halmo_tilde* x, t_object* dsp64, short* count, double, long, long) {
  for (int i = 0; i < 3; ++i) ecrire(x->entree_connectee[i], count[i]);
  object_method(dsp64, gensym("dsp_add64"), x,
                reinterpret_cast<t_perfroutine64>(halmo_tilde_perform_signal64), 0L,
                static_cast<void*>(nullptr));
}

t_int* halmo_tilde_perform_signal(t_int* w) {
  auto* x = reinterpret_cast<t_halmo_tilde*>(w[1]);
  const int m = x->nb_sorties;
  const float* entrees[3] = {reinterpret_cast<float*>(w[2]), reinterpret_cast<float*>(w[3]),
                             reinterpret_cast<float*>(w[4])};
  float* sorties[HALMO_MAX_HP];
  for (int k = 0; k < m; ++k) sorties[k] = reinterpret_cast<float*>(w[5 + k]);
  traiter_bloc<float>(x, entrees, sorties, static_cast<int>(w[5 + m]));
  return w + m + 6;
}

void halmo_tilde_perform_signal64(t_halmo_tilde* x, t_object*, double** ins, long numins,
                                  double** outs, long numouts, long sampleframes, long, void*) {
  if (numins < 3 || numouts < x->nb_sorties) return;
  const double* entrees[3] = {ins[0], ins[1], ins[2]};
  traiter_bloc<double>(x, entrees, outs, static_cast<int>(std::min<long>(sampleframes, INT32_MAX)));
}
