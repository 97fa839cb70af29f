// The audio side: dsp methods and the two perform routines.
#include "atomique.h"
#include "halmo.h"
#include "loi.h"
#include "noyau.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Control path: every current gain glides one step per sample towards its
// target (noyau.h). The glide state is fetched once and written back once:
// a retarget that lands during the block takes effect at the next one.
template <class S>
void chemin_controle(t_halmo_tilde* x, int n, const S* entree, S* const* sorties, int nech) {
  noyau::glissement e;
  for (int k = 0; k < n; ++k) {
    e.courant[k] = lire(x->gain_courant[k]);
    e.cible[k] = lire(x->gain_cible[k]);
    e.pas[k] = lire(x->pas_gain[k]);
  }
  noyau::controle_bloc(e, n, entree, sorties, nech);
  for (int k = 0; k < n; ++k) ecrire(x->gain_courant[k], e.courant[k]);
}

// Signal path: the law for every sample's position, without smoothing, in
// the arithmetic T of the chain. Each sample's inputs are read before its
// outputs are written, so outlets may share the inlets' memory. A
// non-finite position sample gives silence for that sample.
template <class T, class S>
void chemin_signal(t_halmo_tilde* x, int n, const S* const* entrees, const bool* connecte,
                   S* const* sorties, int nech) {
  T c[HALMO_MAX_HP], sn[HALMO_MAX_HP], d[HALMO_MAX_HP], g[HALMO_MAX_HP];
  for (int k = 0; k < n; ++k) {
    c[k] = T(lire(x->cos_hp[k]));
    sn[k] = T(lire(x->sin_hp[k]));
    d[k] = T(lire(x->dist_hp[k]));
  }
  const T offset = T(lire(x->offset));
  const T k_norme = halmo_normalisation<T>(n);
  const T tenu1 = T(lire(x->val_entree1)), tenu2 = T(lire(x->val_entree2));
  const bool polaire = lire(x->type_repere) == 0;
  const float* table = x->table_cos;
  for (int s = 0; s < nech; ++s) {
    const S v = entrees[0][s];
    const T a = connecte[1] ? T(entrees[1][s]) : tenu1;
    const T b = connecte[2] ? T(entrees[2][s]) : tenu2;
    if (!std::isfinite(a) || !std::isfinite(b)) {
      for (int k = 0; k < n; ++k) sorties[k][s] = 0;
      continue;
    }
    T px = a, py = b;
    if (polaire) {
      const int32_t j = halmo_indice_table(halmo_produit_table(b));
      px = a * T(table[j]);
      py = a * T(table[(1024 - j) & 4095]);
    }
    halmo_gains<T, T>(px, py, offset, k_norme, n, c, sn, d, g);
    for (int k = 0; k < n; ++k) sorties[k][s] = v * static_cast<S>(g[k]);
  }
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
    chemin_signal<T>(x, n, entrees, connecte, sorties, nech);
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
