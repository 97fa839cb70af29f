// The audio side: dsp methods and the two perform routines.
#include "atomique.h"
#include "loi.h"
#include "../noyau/controle.h"
#include "orvel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

namespace {

// 1/360 in single precision, as the table index is defined with it.
constexpr float I360 = 0.0027777778f;

// What a block reads of the record, fetched once: the ring and the glide
// state. The glide state is written back at the end of the block.
struct etat_bloc {
  int n;
  float teta_hp[ORVEL_MAX_HP];
  int32_t ordre_hp[ORVEL_MAX_HP];
  float mat_hp[ORVEL_MAX_HP][4];
  float dist_hp[ORVEL_MAX_HP];
  float gain_disque[ORVEL_MAX_HP];
  float rayon;

  orvel_anneau_vue vue() const { return {teta_hp, ordre_hp, mat_hp, dist_hp, gain_disque, n, rayon}; }
};

void lire_anneau(const t_orvel_tilde* x, etat_bloc& e) {
  for (int k = 0; k < e.n; ++k) {
    e.teta_hp[k] = lire(x->teta_hp[k]);
    e.dist_hp[k] = lire(x->dist_hp[k]);
    e.gain_disque[k] = lire(x->gain_disque[k]);
    for (int j = 0; j < 4; ++j) e.mat_hp[k][j] = lire(x->mat_hp[k][j]);
    // An index from another ring size is still an index of the record.
    e.ordre_hp[k] = std::clamp(lire(x->ordre_hp[k]), 0, e.n - 1);
  }
  e.rayon = lire(x->rayon_disque);
}

// Control path: every current gain glides one step per sample towards its
// target (controle.h). The glide state is fetched once and written back once:
// a retarget that lands during the block takes effect at the next one.
template <class S>
void chemin_controle(t_orvel_tilde* x, int n, const S* entree, S** sorties, int nech) {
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
  noyau::controle_bloc(e, n, entree, sorties, nech);
  if (!arrive)
    for (int k = 0; k < n; ++k) ecrire(x->gain_courant[k], e.courant[k]);
}

// Signal path: the law for every sample's position, without smoothing, in
// the arithmetic T of the chain (the sample type); positions are single
// precision first. A slice of samples at a time: each sample's pair, pair
// gains and disc weight, then loudspeaker by loudspeaker the gains and the
// products, in a loop of a fixed count that the compiler turns into
// vectors (controle.h chooses their width). Inputs are read before any outlet
// is written, so outlets may share the inlets' memory. A non-finite
// position sample gives silence for that sample: no pair, no disc, and a
// source value of 0.
template <class T>
NOYAU_EN_LIGNE void chemin_signal(t_orvel_tilde* x, int n, const T* const* entrees, const bool* connecte,
                                  T* const* sorties, int nech) {
  constexpr int L = noyau::TRANCHE;
  etat_bloc e;
  e.n = n;
  lire_anneau(x, e);
  const orvel_anneau_vue vue = e.vue();
  const float tenu1 = lire(x->val_entree1), tenu2 = lire(x->val_entree2);
  const bool polaire = lire(x->type_repere) == 0;
  const float* table = x->table_cos;
  // Loudspeaker numbers and the disc flag as values of T, so that the
  // loudspeaker loop compares and selects in one vector type.
  using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  alignas(32) T v[L], ga[L], gb[L], poids[L], a[L], b[L];
  alignas(32) U dedans[L];  // all ones inside the disc
  for (int debut = 0; debut < nech; debut += L) {
    const int len = nech - debut < L ? nech - debut : L;
    for (int s = 0; s < L; ++s) {
      v[s] = ga[s] = gb[s] = poids[s] = 0;
      dedans[s] = 0;
      a[s] = b[s] = -1;
      if (s >= len) continue;
      const float X = connecte[1] ? static_cast<float>(entrees[1][debut + s]) : tenu1;
      const float Y = connecte[2] ? static_cast<float>(entrees[2][debut + s]) : tenu2;
      if (!std::isfinite(X) || !std::isfinite(Y)) continue;
      T px, py, d, teta;
      if (polaire) {
        const T indice = std::is_same_v<T, float> ? T(Y * 4096.0f * I360) : T(double(Y) * 4096.0 * double(I360));
        const int32_t j = orvel_index_table(indice);
        const int32_t j2 = (1024 - j) & 4095;
        px = T(X) * T(table[j]);
        py = T(X) * T(table[j2]);
        teta = T(orvel_tilde_modulo(Y) * ORVEL_PI / 180.0f);
        d = T(X);
        orvel_distance_positive(d, teta);
      } else {
        px = T(X);
        py = T(Y);
        d = std::sqrt(px * px + py * py);
        teta = std::acos(px / d);
        if (py < 0) teta = T(ORVEL_DEUX_PI) - teta;
      }
      const orvel_paire_gains<T> p = orvel_loi(vue, px, py, d, teta);
      v[s] = entrees[0][debut + s];
      a[s] = T(p.a);
      b[s] = T(p.b);
      ga[s] = p.ga;
      gb[s] = p.gb;
      poids[s] = p.poids;
      dedans[s] = p.dedans ? ~U(0) : U(0);
    }
    for (int k = 0; k < n; ++k) {
      const T disque = T(e.gain_disque[k]);
      const T kk = T(k);
      T* o = sorties[k] + debut;
      // Outside the disc the gain takes no disc term at all, not even + 0,
      // which would turn a -0 pair gain into +0. Both are formed and one is
      // chosen by its bits: a branch would keep the loop from vectorising.
      auto gain = [&](int s) {
        const T base = a[s] == kk ? ga[s] : (b[s] == kk ? gb[s] : T(0));
        const T avec = base + poids[s] * disque;
        const U bits = (std::bit_cast<U>(avec) & dedans[s]) | (std::bit_cast<U>(base) & ~dedans[s]);
        return v[s] * std::bit_cast<T>(bits);
      };
      if (len == L)
        for (int s = 0; s < L; ++s) o[s] = gain(s);
      else
        for (int s = 0; s < len; ++s) o[s] = gain(s);
    }
  }
}

NOYAU_CLONES void signal32(t_orvel_tilde* x, int n, const float* const* e, const bool* c, float* const* s, int nech) {
  chemin_signal(x, n, e, c, s, nech);
}
NOYAU_CLONES void signal64(t_orvel_tilde* x, int n, const double* const* e, const bool* c, double* const* s,
                           int nech) {
  chemin_signal(x, n, e, c, s, nech);
}
void signal_bloc(t_orvel_tilde* x, int n, const float* const* e, const bool* c, float* const* s, int nech) {
  signal32(x, n, e, c, s, nech);
}
void signal_bloc(t_orvel_tilde* x, int n, const double* const* e, const bool* c, double* const* s, int nech) {
  signal64(x, n, e, c, s, nech);
}

// One block of either chain. T is the signal path's arithmetic.
template <class T, class S>
void traiter_bloc(t_orvel_tilde* x, const S* const* entrees, S** sorties, int nech) {
  if (x->entete.z_disabled || nech <= 0) return;
  const int m = x->nb_sorties;
  bool connecte[3];
  for (int i = 0; i < 3; ++i) connecte[i] = lire(x->entree_connectee[i]) != 0;
  if (!connecte[0]) {
    for (int k = 0; k < m; ++k) std::fill(sorties[k], sorties[k] + nech, S(0));
    return;
  }
  // Held values follow the last sample of a connected position inlet; a
  // non-finite sample is not kept.
  for (int i = 1; i <= 2; ++i)
    if (connecte[i]) {
      const float dernier = static_cast<float>(entrees[i][nech - 1]);
      if (std::isfinite(dernier)) ecrire(i == 1 ? x->val_entree1 : x->val_entree2, dernier);
    }
  const int n = std::clamp(lire(x->nb_hp), 3, m);
  const bool signal = !lire(x->entrees_muettes) && (connecte[1] || connecte[2]);
  if (signal)
    signal_bloc(x, n, entrees, connecte, sorties, nech);
  else
    chemin_controle(x, n, entrees[0], sorties, nech);
  for (int k = n; k < m; ++k) std::fill(sorties[k], sorties[k] + nech, S(0));
}

}  // namespace

void orvel_tilde_remplir_table_cos(float* table) {
  for (int k = 0; k < ORVEL_TAILLE_TABLE; ++k)
    table[k] = std::cos((static_cast<float>(2 * k) * ORVEL_PI) * (1.0f / 4096.0f));
}

void orvel_tilde_dsp(t_orvel_tilde* x, t_signal** sp, short* count) {
  for (int i = 0; i < 3; ++i) ecrire(x->entree_connectee[i], count[i]);
  const int m = x->nb_sorties;
  void* vecteur[ORVEL_MAX_HP + 5];
  vecteur[0] = x;
  for (int i = 0; i < 3 + m; ++i) vecteur[1 + i] = sp[i]->s_vec;
  vecteur[4 + m] = reinterpret_cast<void*>(static_cast<t_int>(sp[0]->s_n));
  dsp_addv(orvel_tilde_perform_signal, m + 5, vecteur);
}

void orvel_tilde_dsp64(t_orvel_tilde* x, t_object* dsp64, short* count, double, long, long) {
  for (int i = 0; i < 3; ++i) ecrire(x->entree_connectee[i], count[i]);
  object_method(dsp64, gensym("dsp_add64"), x,
                reinterpret_cast<t_perfroutine64>(orvel_tilde_perform_signal64), 0L,
                static_cast<void*>(nullptr));
}

t_int* orvel_tilde_perform_signal(t_int* w) {
  auto* x = reinterpret_cast<t_orvel_tilde*>(w[1]);
  const int m = x->nb_sorties;
  const float* entrees[3] = {reinterpret_cast<float*>(w[2]), reinterpret_cast<float*>(w[3]),
                             reinterpret_cast<float*>(w[4])};
  float* sorties[ORVEL_MAX_HP];
  for (int k = 0; k < m; ++k) sorties[k] = reinterpret_cast<float*>(w[5 + k]);
  traiter_bloc<float>(x, entrees, sorties, static_cast<int>(w[5 + m]));
  return w + m + 6;
}

void orvel_tilde_perform_signal64(t_orvel_tilde* x, t_object*, double** ins, long numins,
                                  double** outs, long numouts, long sampleframes, long, void*) {
  if (numins < 3 || numouts < x->nb_sorties) return;
  const double* entrees[3] = {ins[0], ins[1], ins[2]};
  traiter_bloc<double>(x, entrees, outs, static_cast<int>(std::min<long>(sampleframes, INT32_MAX)));
}
