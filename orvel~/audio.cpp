// The audio side: dsp methods and the two perform routines.
//
// The signal path runs on vectors through always-inlined functions, so no
// vector crosses a call and the compiler's note on vector calling
// conventions does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "kernel/atomics.h"
#include "kernel/dsp.h"
#include "kernel/glide.h"
#include "kernel/table.h"
#include "orvel~/loi.h"
#include "orvel~/orvel.h"
#include "orvel~/recherche.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

namespace {

// What the signal path reads of the ring, fetched once per block.
struct etat_bloc {
  int n;
  float teta_hp[ORVEL_MAX_HP];
  int32_t ordre_hp[ORVEL_MAX_HP];
  float mat_hp[ORVEL_MAX_HP][4];
  float dist_hp[ORVEL_MAX_HP];
  float gain_disque[ORVEL_MAX_HP];
  float rayon;
  // The angles in pair order, and whether they do not decrease: then the
  // pair search bisects them (recherche.h), else it runs as the law says.
  double angle[ORVEL_MAX_HP];
  bool trie;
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
  for (int i = 0; i < e.n; ++i) e.angle[i] = e.teta_hp[e.ordre_hp[i]];
  e.trie = orvel_croissant(e.angle, e.n);
}

constexpr int L = noyau::TRANCHE;

// s from debut to fin, with a fixed count for a whole slice so that the
// loop unrolls without a test per vector.
template <class F>
NOYAU_EN_LIGNE void pour_suite(int debut, int fin, F&& f) {
  if (debut == 0 && fin == L)
    for (int s = 0; s < L; ++s) f(s);
  else
    for (int s = debut; s < fin; ++s) f(s);
}

// One slice of the signal path: the inputs, each sample's position and
// angle, the runs of samples that share a framing pair, then the law. A
// silent sample (a non-finite position) is in a run of no pair (-1), with
// a source value of 0 and no disc.
template <class T>
struct tranche {
  using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  int len;
  bool muets;  // some sample is silent
  bool muet[L];
  alignas(32) float X[L], Y[L];
  alignas(32) T v[L], px[L], py[L], d[L];
  alignas(32) T c[L];           // cartesian: the cosine of the angle
  alignas(32) double angle[L];  // polar: exact; cartesian: approximate
  alignas(32) T ga[L], gb[L], poids[L];
  alignas(32) U dedans[L];  // all ones inside the disc
  // Run r: samples debut_suite[r] to debut_suite[r + 1], of pair paire_suite[r].
  int nb_suites;
  int debut_suite[L + 1], paire_suite[L];
};

// Every input of the slice, read before any outlet is written.
template <class T>
NOYAU_EN_LIGNE void lire_tranche(tranche<T>& t, const T* const* entrees, const bool* connecte, float tenu1,
                                 float tenu2, int debut) {
  const T* e0 = entrees[0] + debut;
  pour_suite(0, t.len, [&](int s) __attribute__((always_inline)) { t.v[s] = e0[s]; });
  for (int i = 1; i <= 2; ++i) {
    float* p = i == 1 ? t.X : t.Y;
    const float tenu = i == 1 ? tenu1 : tenu2;
    if (connecte[i]) {
      const T* e = entrees[i] + debut;
      pour_suite(0, t.len, [&](int s) __attribute__((always_inline)) { p[s] = static_cast<float>(e[s]); });
    } else {
      pour_suite(0, t.len, [&](int s) __attribute__((always_inline)) { p[s] = tenu; });
    }
  }
  bool muets = false;
  for (int s = 0; s < t.len; ++s) {
    t.muet[s] = !std::isfinite(t.X[s]) || !std::isfinite(t.Y[s]);
    muets |= t.muet[s];
  }
  t.muets = muets;
}

// Polar positions: the cosine table gives the coordinates, and the angle
// is the law's own.
template <class T>
NOYAU_EN_LIGNE void positions_polaires(tranche<T>& t, const float* table) {
  for (int s = 0; s < t.len; ++s) {
    const float X = t.X[s], Y = t.Y[s];
    if (t.muet[s]) {
      t.px[s] = t.py[s] = t.d[s] = 0;
      continue;
    }
    const int32_t j = noyau::indice_table(noyau::produit_table(T(Y)));
    const int32_t j2 = noyau::indice_sinus(j);
    t.px[s] = T(X) * T(table[j]);
    t.py[s] = T(X) * T(table[j2]);
    T teta = T(orvel_tilde_modulo(Y) * ORVEL_PI / 180.0f);
    T d = T(X);
    orvel_distance_positive(d, teta);
    t.d[s] = d;
    t.angle[s] = double(teta);
  }
}

// Cartesian positions: distances and cosines, then an approximate angle in
// place of the library's arc cosine, all in vectors.
template <class T>
NOYAU_EN_LIGNE void positions_cartesiennes(tranche<T>& t) {
  for (int s = 0; s < t.len; ++s) {
    t.px[s] = T(t.X[s]);
    t.py[s] = T(t.Y[s]);
    t.d[s] = std::sqrt(t.px[s] * t.px[s] + t.py[s] * t.py[s]);
    t.c[s] = t.px[s] / t.d[s];
  }
  for (int s = 0; s < t.len; ++s) t.angle[s] = orvel_angle_approche(double(t.c[s]), t.py[s] < 0);
}

// True when pair i frames every sample's angle with the margin to spare.
template <class T>
NOYAU_EN_LIGNE bool tous_dans(const tranche<T>& t, const etat_bloc& e, int i, double marge) {
  bool tous = true;
  for (int s = 0; s < t.len; ++s) tous &= orvel_paire_sure(e.angle, e.n, i, t.angle[s], marge);
  return tous;
}

// The pair of every sample of the slice, when one pair frames them all
// (the previous sample's, or the first sample's), else -1. An approximate
// angle needs the margin; an exact one none.
template <class T>
NOYAU_EN_LIGNE int paire_commune(const tranche<T>& t, const etat_bloc& e, double marge, int indice) {
  if (!e.trie || t.muets) return -1;
  if (tous_dans(t, e, indice, marge)) return indice;
  const int i = orvel_paire_triee(e.angle, e.n, t.angle[0], indice);
  return i != indice && tous_dans(t, e, i, marge) ? i : -1;
}

// The pair of the exact angle teta; indice, the previous sample's pair,
// starts the bisection.
NOYAU_EN_LIGNE int paire_exacte(const etat_bloc& e, double teta, int indice) {
  return e.trie ? orvel_paire_triee(e.angle, e.n, teta, indice) : orvel_paire(e.teta_hp, e.ordre_hp, e.n, teta);
}

// The pair of a cartesian position from its approximate angle when no
// loudspeaker's angle is within the margin of it, else from the exact angle.
template <class T>
NOYAU_EN_LIGNE int paire_cartesienne(const etat_bloc& e, double approche, T c, T py, int indice) {
  if (e.trie) {
    if (orvel_paire_sure(e.angle, e.n, indice, approche)) return indice;
    const int i = orvel_paire_triee(e.angle, e.n, approche, indice);
    if (orvel_paire_sure(e.angle, e.n, i, approche)) return i;
  }
  T teta = std::acos(c);
  if (py < 0) teta = T(ORVEL_DEUX_PI) - teta;
  return paire_exacte(e, double(teta), indice);
}

// One run of the whole slice, of pair i.
template <class T>
NOYAU_EN_LIGNE void une_suite(tranche<T>& t, int i) {
  t.nb_suites = 1;
  t.debut_suite[0] = 0;
  t.debut_suite[1] = t.len;
  t.paire_suite[0] = i;
}

// Each sample's pair in turn, gathered into runs, when the slice has no
// common one.
template <class T>
NOYAU_EN_LIGNE void paires(tranche<T>& t, const etat_bloc& e, bool polaire, int& indice) {
  t.nb_suites = 0;
  for (int s = 0; s < t.len; ++s) {
    int i = -1;
    if (!t.muet[s])
      i = indice = polaire ? paire_exacte(e, t.angle[s], indice) : paire_cartesienne(e, t.angle[s], t.c[s], t.py[s], indice);
    if (t.nb_suites == 0 || t.paire_suite[t.nb_suites - 1] != i) {
      t.debut_suite[t.nb_suites] = s;
      t.paire_suite[t.nb_suites++] = i;
    }
  }
  t.debut_suite[t.nb_suites] = t.len;
}

// The two loudspeakers of pair i.
NOYAU_EN_LIGNE int premier(const etat_bloc& e, int i) { return e.ordre_hp[i]; }
NOYAU_EN_LIGNE int second(const etat_bloc& e, int i) { return e.ordre_hp[i + 1 < e.n ? i + 1 : 0]; }

// The law for each run, in vectors on its pair's data; silence for a run
// of no pair.
template <class T>
NOYAU_EN_LIGNE void lois(tranche<T>& t, const etat_bloc& e) {
  using U = typename tranche<T>::U;
  for (int r = 0; r < t.nb_suites; ++r) {
    const int i = t.paire_suite[r], debut = t.debut_suite[r], fin = t.debut_suite[r + 1];
    if (i < 0) {
      for (int s = debut; s < fin; ++s) {
        t.v[s] = t.ga[s] = t.gb[s] = t.poids[s] = 0;
        t.dedans[s] = 0;
      }
      continue;
    }
    const T m0 = T(e.mat_hp[i][0]), m1 = T(e.mat_hp[i][1]), m2 = T(e.mat_hp[i][2]), m3 = T(e.mat_hp[i][3]);
    const T da = T(e.dist_hp[premier(e, i)]), db = T(e.dist_hp[second(e, i)]);
    pour_suite(debut, fin, [&](int s) __attribute__((always_inline)) {
      orvel_paire_gains<T> p;
      orvel_loi_gains(p, t.px[s], t.py[s], t.d[s], m0, m1, m2, m3, da, db, e.rayon);
      t.ga[s] = p.ga;
      t.gb[s] = p.gb;
      t.poids[s] = p.poids;
      t.dedans[s] = U(0) - U(p.dedans);
    });
  }
}

// Loudspeaker k's outlet over the slice as if k were in no pair: the disc
// term alone inside the disc, a gain of +0 outside (both kept as products,
// for the sign of zero and for non-finite sources). The slice is wholly
// outside (dehors), wholly inside (dedans), or mixed, chosen by each
// sample's bits.
enum regime { DEHORS, DEDANS, MELE };

// A whole slice inside the disc: every loudspeaker's outlet from the
// source and the disc weight held in registers, four vectors at a time,
// one store and no load per output vector.
template <class T>
NOYAU_EN_LIGNE void hors_paire_dedans(T* const* sorties, int debut, const tranche<T>& t, const float* disque, int n) {
  typedef T vs __attribute__((vector_size(32)));
  constexpr int V = 32 / sizeof(T), C = 4;
  for (int s0 = 0; s0 < L; s0 += C * V) {
    vs v[C], p[C];
    for (int c = 0; c < C; ++c) {
      v[c] = noyau::charger<vs>(t.v + s0 + c * V);
      p[c] = noyau::charger<vs>(t.poids + s0 + c * V);
    }
    for (int k = 0; k < n; ++k) {
      const T g = T(disque[k]);
      T* o = sorties[k] + debut + s0;
      for (int c = 0; c < C; ++c) noyau::ranger(o + c * V, v[c] * (vs{} + p[c] * g));
    }
  }
}

template <class T>
NOYAU_EN_LIGNE void hors_paire(T* o, const tranche<T>& t, T disque, regime r) {
  using U = typename tranche<T>::U;
  if (r == DEHORS)
    pour_suite(0, t.len, [&](int s) __attribute__((always_inline)) { o[s] = t.v[s] * T(0); });
  else if (r == DEDANS)
    pour_suite(0, t.len, [&](int s) __attribute__((always_inline)) { o[s] = t.v[s] * (T(0) + t.poids[s] * disque); });
  else
    pour_suite(0, t.len, [&](int s) __attribute__((always_inline)) {
      o[s] = t.v[s] * std::bit_cast<T>(std::bit_cast<U>(T(0) + t.poids[s] * disque) & t.dedans[s]);
    });
}

// One end of a run's pair: its pair gain g, plus the disc term inside the
// disc.
template <class T>
NOYAU_EN_LIGNE void dans_paire(T* o, const tranche<T>& t, int debut, int fin, const T* g, T disque) {
  using U = typename tranche<T>::U;
  pour_suite(debut, fin, [&](int s) __attribute__((always_inline)) {
    const U avec = std::bit_cast<U>(g[s] + t.poids[s] * disque), sans = std::bit_cast<U>(g[s]);
    o[s] = t.v[s] * std::bit_cast<T>((avec & t.dedans[s]) | (sans & ~t.dedans[s]));
  });
}

// The outlets of the slice: every loudspeaker as if in no pair, then each
// run's pair written over them, b before a, since a loudspeaker that is
// both takes a's gain.
template <class T>
NOYAU_EN_LIGNE void ecrire_tranche(const tranche<T>& t, const etat_bloc& e, T* const* sorties, int debut) {
  int nb_dedans = 0;
  for (int s = 0; s < t.len; ++s) nb_dedans += t.dedans[s] != 0;
  const regime r = nb_dedans == 0 ? DEHORS : nb_dedans == t.len ? DEDANS : MELE;
  if (r == DEDANS && t.len == L)
    hors_paire_dedans(sorties, debut, t, e.gain_disque, e.n);
  else
    for (int k = 0; k < e.n; ++k) hors_paire(sorties[k] + debut, t, T(e.gain_disque[k]), r);
  for (int q = 0; q < t.nb_suites; ++q) {
    const int i = t.paire_suite[q];
    if (i < 0) continue;
    const int a = premier(e, i), b = second(e, i), d0 = t.debut_suite[q], d1 = t.debut_suite[q + 1];
    dans_paire(sorties[b] + debut, t, d0, d1, t.gb, T(e.gain_disque[b]));
    dans_paire(sorties[a] + debut, t, d0, d1, t.ga, T(e.gain_disque[a]));
  }
}

// Signal path: the law for every sample's position, without smoothing, in
// the arithmetic T of the chain (the sample type); positions are single
// precision first. A slice of samples at a time: positions and angles,
// the pair (one for the whole slice when it can), the law, the outlets.
// Inputs are read before any outlet is written, so outlets may share the
// inlets' memory. A non-finite position sample gives silence for that
// sample.
template <class T>
NOYAU_EN_LIGNE void chemin_signal(t_orvel_tilde* x, int n, const T* const* entrees, const bool* connecte,
                                  T* const* sorties, int nech) {
  etat_bloc e;
  e.n = n;
  lire_anneau(x, e);
  const float tenu1 = lire(x->val_entree1), tenu2 = lire(x->val_entree2);
  const bool polaire = lire(x->type_repere) == 0;
  int indice = n - 1;
  tranche<T> t;
  for (int debut = 0; debut < nech; debut += L) {
    t.len = nech - debut < L ? nech - debut : L;
    lire_tranche(t, entrees, connecte, tenu1, tenu2, debut);
    if (polaire)
      positions_polaires(t, x->table_cos);
    else
      positions_cartesiennes(t);
    const int commune = paire_commune(t, e, polaire ? 0.0 : ORVEL_MARGE, indice);
    if (commune >= 0)
      une_suite(t, indice = commune);
    else
      paires(t, e, polaire, indice);
    lois(t, e);
    ecrire_tranche(t, e, sorties, debut);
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

// One block of either chain, in the arithmetic of its samples.
template <class S>
void traiter_bloc(t_orvel_tilde* x, const S* const* entrees, S* const* sorties, int nech) {
  noyau::bloc_anneau<3>(x, entrees, sorties, nech, [](auto... a) { signal_bloc(a...); });
}

}  // namespace

void orvel_tilde_remplir_table_cos(float* table) {
  for (int k = 0; k < ORVEL_TAILLE_TABLE; ++k)
    table[k] = std::cos((static_cast<float>(2 * k) * ORVEL_PI) * (1.0f / 4096.0f));
}

// What the host calls: the dsp methods and the perform routines they
// register.
using routines =
    noyau::routines_signal<t_orvel_tilde, 3, ORVEL_MAX_HP, traiter_bloc<float>, traiter_bloc<double>>;

void orvel_tilde_dsp(t_orvel_tilde* x, t_signal** sp, short* count) { routines::dsp(x, sp, count); }

void orvel_tilde_dsp64(t_orvel_tilde* x, t_object* dsp64, short* count, double, long, long) {
  routines::dsp64(x, dsp64, count);
}
