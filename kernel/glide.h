// The control path's inner loops: every current gain glides one step per
// sample towards its target and multiplies the source.
//
// A gain on its target is a plain product. Gliding gains go eight to a
// vector, one lane per loudspeaker, so that the serial chain of additions
// of each gain runs in parallel with seven others; the gains of eight
// samples are then transposed into eight rows of one loudspeaker each. Every
// lane does what the scalar rule does, in IEEE arithmetic without
// contraction, so the outlets equal the plain loop bit for bit whatever the
// vector width. The width is chosen when the module loads: AVX2 where the
// processor has it, the x86-64 baseline (SSE2) otherwise.
//
// Written once for the ring and cube plug-ins: each includes it into its own
// audio.cpp and compiles its own copy, so the modules still share nothing at
// run time. No allocation, lock or system call.
#pragma once

#include "kernel/atomics.h"
#include "kernel/lanes.h"
#include "kernel/optimisation.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Every vector helper is inlined, so no vector crosses a call and the note
// on the vector calling convention does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace noyau::glisse {

typedef int32_t v4i __attribute__((vector_size(16)));

// The rule every lane follows, one gain and one sample: towards its target
// by one step; the last step lands exactly on the target, and so does a
// step too small to move the gain (below half a unit in its last place),
// which would never arrive. A gain on its target stays, the sign of a zero
// too. Written as selects, so that a loop of it over loudspeakers becomes
// vectors.
inline float lisser(float courant, float cible, float pas) {
  const float pose = courant + pas;
  const float suivant = std::fabs(pas) < std::fabs(cible - courant) && pose != courant ? pose : cible;
  return courant == cible ? courant : suivant;
}

// o[s] = v[s] * g for s < n; a whole slice with a count known here, so
// that the loop unrolls without a test per vector.
template <class S>
NOYAU_EN_LIGNE void produit(S* o, const S* v, S g, int n) {
  constexpr int L = 32 / sizeof(S);
  typedef S vs __attribute__((vector_size(32)));
  int s = 0;
  if (n == TRANCHE) {
#pragma GCC unroll 16
    for (int i = 0; i < TRANCHE; i += L) ranger(o + i, charger<vs>(v + i) * g);
    return;
  }
  for (; s + L <= n; s += L) ranger(o + s, charger<vs>(v + s) * g);
  for (; s < n; ++s) o[s] = v[s] * g;
}

// A whole slice of the source held in registers: loaded once, it serves
// every settled loudspeaker with one multiplication and one store per
// vector.
template <class S>
struct tranche_source {
  typedef S vs __attribute__((vector_size(32)));
  static constexpr int L = 32 / sizeof(S);
  vs v[TRANCHE / L];
  NOYAU_EN_LIGNE explicit tranche_source(const S* p) {
#pragma GCC unroll 16
    for (int i = 0; i < TRANCHE / L; ++i) v[i] = charger<vs>(p + i * L);
  }
  NOYAU_EN_LIGNE void produit(S* o, S g) const {
#pragma GCC unroll 16
    for (int i = 0; i < TRANCHE / L; ++i) ranger(o + i * L, v[i] * g);
  }
};

// The first two of the transpose's three rounds of shuffles: u[j] holds
// samples 0..3 of loudspeakers j (low half) and j + 4 (high half), u[j + 4]
// samples 4..7 of the same two.
NOYAU_EN_LIGNE void demi_transposer(const v8f* r, v8f* u) {
  v8f t[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 2) {
    t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 4)
#pragma GCC unroll 8
    for (int j = 0; j < 2; ++j) {
      u[i + 2 * j] = __builtin_shufflevector(t[i + j], t[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
      u[i + 2 * j + 1] = __builtin_shufflevector(t[i + j], t[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    }
}

// A tile of gains, r[i] the eight loudspeakers' gains at sample i, applied
// to eight samples v[0..8): o[j][0..8) = v[0..8) * S(gain of j at each).
template <bool Large>
NOYAU_EN_LIGNE void ecrire_tuile(float* const* o, const float* v, const v8f* r) {
  v8f u[8], w[8];
  demi_transposer(r, u);
  const v8f x = charger<v8f>(v);
#pragma GCC unroll 8
  for (int j = 0; j < 4; ++j) {
    w[j] = __builtin_shufflevector(u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    w[j + 4] = __builtin_shufflevector(u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) ranger(o[j], x * w[j]);
}
// Doubles need no third round: each half is widened where it lies.
template <bool Large>
NOYAU_EN_LIGNE void ecrire_tuile(double* const* o, const double* v, const v8f* r) {
  v8f u[8];
  demi_transposer(r, u);
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) opaque<Large>(u[j]);
  const v4d x0 = charger<v4d>(v), x1 = charger<v4d>(v + 4);
#pragma GCC unroll 8
  for (int j = 0; j < 4; ++j) {
    ranger(o[j], x0 * bas(u[j]));
    ranger(o[j] + 4, x1 * bas(u[j + 4]));
    ranger(o[j + 4], x0 * haut(u[j]));
    ranger(o[j + 4] + 4, x1 * haut(u[j + 4]));
  }
}

// How a slice's lanes step. LIBRE: every gliding lane is sure neither to
// land nor to stall within the slice (libres), so each gain is the plain
// running sum and no sample tests it. SURS: each step that fits is sure to
// move its gain (pas_surs). GARDE: each step is tested both ways.
enum mode { LIBRE, SURS, GARDE };

// One sample of a group of eight lanes: each gain that is still on its way
// takes its step if the step fits (and, with GARDE, moves it); the gains.
template <mode M>
NOYAU_EN_LIGNE v8f avancer(v8f& somme, v8i& encore, v8f pas, v8f pas_abs, v8f cible, v8f fin) {
  if constexpr (M == LIBRE) {
    (void)encore, (void)pas_abs, (void)cible, (void)fin;
    return somme += pas;
  } else {
    const v8f suivant = somme + pas;
    v8i avance = pas_abs < valeur_absolue(cible - somme);
    if constexpr (M == GARDE) avance &= suivant != somme;
    encore &= avance;
    somme = suivant;
    return choisir(encore, somme, fin);
  }
}

// One slice of len samples for G groups of eight gliding gains. The rule,
// c' = c if c == t, else c + p if |p| < |t - c| and c + p != c, else t,
// never leaves the target once it lands there, so each lane is a running sum
// c + p + p ... until the first sample at which the step no longer fits or
// no longer moves the gain (a step below half a unit in the last place of
// c, which would otherwise never land), and from then on its end value: c
// itself when it started on the target (which keeps the sign of a zero),
// else t. The sum is the only serial chain. The mode M says which tests
// the caller knows to be needless.
template <class S, int G, bool Large, mode M>
NOYAU_EN_LIGNE void glisser_tranche(float* const* c, const float* const* t, const float* const* p,
                                    S* const* o, const S* v, int len) {
  v8f somme[G], cible[G], pas[G], pas_abs[G], fin[G];
  v8i encore[G];  // lanes still on their way
#pragma GCC unroll 8
  for (int q = 0; q < G; ++q) {
    somme[q] = charger<v8f>(c[q]);
    cible[q] = charger<v8f>(t[q]);
    pas[q] = charger<v8f>(p[q]);
    pas_abs[q] = valeur_absolue(pas[q]);
    encore[q] = somme[q] != cible[q];
    fin[q] = choisir(encore[q], cible[q], somme[q]);
  }
  // Eight samples at a time, each tile transposed and written at once, so
  // that the processor overlaps the writing with the next tile's chain of
  // additions.
  alignas(32) v8f g[G][8];
  int d = 0;
  for (; d + 8 <= len; d += 8) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
#pragma GCC unroll 8
      for (int q = 0; q < G; ++q) g[q][i] = avancer<M>(somme[q], encore[q], pas[q], pas_abs[q], cible[q], fin[q]);
#pragma GCC unroll 8
    for (int q = 0; q < G; ++q) {
      S* ligne[8];
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) ligne[j] = o[8 * q + j] + d;
      ecrire_tuile<Large>(ligne, v + d, g[q]);
    }
  }
  for (; d < len; ++d)
#pragma GCC unroll 8
    for (int q = 0; q < G; ++q) {
      g[q][0] = avancer<M>(somme[q], encore[q], pas[q], pas_abs[q], cible[q], fin[q]);
      for (int j = 0; j < 8; ++j) o[8 * q + j][d] = v[d] * static_cast<S>(g[q][0][j]);
    }
  // The last sample's gains, where the next slice starts.
#pragma GCC unroll 8
  for (int q = 0; q < G; ++q) ranger(c[q], choisir(encore[q], somme[q], fin[q]));
}

// Lanes where a glide of steps p from c towards t can neither land nor
// stall in a slice of TRANCHE samples, or that stand on their target. In
// 64 steps a gain moves by at most 64|p| plus 64 roundings of at most
// 2^-24 of B = |c| + 65|p| each, so a start farther than 65|p| + 2^-16 B
// from the target keeps the gain more than 1.9|p| from it (the step fits, even
// rounded), and a step above 2^-22 B (or 2^-148 near 0) is at least a unit
// in the last place of any gain it meets, so it moves it. The margins also
// cover the roundings of this test. NaN fails it.
template <class V>
NOYAU_EN_LIGNE auto libres(V c, V t, V p) {
  const V a = valeur_absolue(t - c), ap = valeur_absolue(p), b = valeur_absolue(c) + ap * 65.0f;
  return ((a > ap * 65.0f + (b * 0x1p-16f + 0x1p-120f)) & (ap > b * 0x1p-22f + 0x1p-148f)) | (c == t);
}

// True when every lane of G groups of eight is libre.
template <int G>
NOYAU_EN_LIGNE bool tous_libres(const float* const* c, const float* const* t, const float* const* p) {
  v8i oui = ~v8i{};
#pragma GCC unroll 8
  for (int q = 0; q < G; ++q) oui &= libres(charger<v8f>(c[q]), charger<v8f>(t[q]), charger<v8f>(p[q]));
  int tous = -1;
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) tous &= oui[j];
  return tous != 0;
}

// The settled gains of a slice, each a plain product: o[i][s] = v[s] * g[i].
template <class S>
struct produits {
  S* o[64];
  S g[64];
  int n;
};

// A slice of R <= 4 gliding gains, one lane each, the others standing on
// 0: gains courant[ind[j]] towards cible[ind[j]] by pas[ind[j]], written to
// o[j][0..len) = v * S(gain) and back to courant. A tile of eight samples
// is two 4x4 transposes side by side, and only the R outlets are written.
// The settled gains' products go tile by tile beside them, where the few
// lanes' chain of additions leaves the processor idle.
template <class S, int R, bool Large>
NOYAU_EN_LIGNE void glisser_quatre(float* courant, const float* cible, const float* pas, const int* ind,
                                   S* const* o, const S* v, int len, const produits<S>& fixes) {
  v4f somme{}, but{}, p{};
#pragma GCC unroll 4
  for (int j = 0; j < R; ++j) {
    somme[j] = courant[ind[j]];
    but[j] = cible[ind[j]];
    p[j] = pas[ind[j]];
  }
  const v4f p_abs = valeur_absolue(p);
  v4i encore = somme != but;
  const v4f fin = encore < 0 ? but : somme;
  const bool libre = [&] {
    const v4i l = libres(somme, but, p);
    return (l[0] & l[1] & l[2] & l[3]) != 0;
  }();
  auto poser = [&](const v4f* g, int d) __attribute__((always_inline)) {
    v8f a[4], u[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) a[i] = __builtin_shufflevector(g[i], g[i + 4], 0, 1, 2, 3, 4, 5, 6, 7);
#pragma GCC unroll 4
    for (int i = 0; i < 4; i += 2) {
      u[i] = __builtin_shufflevector(a[i], a[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
      u[i + 1] = __builtin_shufflevector(a[i], a[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    v8f ligne[4];
    ligne[0] = __builtin_shufflevector(u[0], u[2], 0, 1, 8, 9, 4, 5, 12, 13);
    ligne[1] = __builtin_shufflevector(u[0], u[2], 2, 3, 10, 11, 6, 7, 14, 15);
    ligne[2] = __builtin_shufflevector(u[1], u[3], 0, 1, 8, 9, 4, 5, 12, 13);
    ligne[3] = __builtin_shufflevector(u[1], u[3], 2, 3, 10, 11, 6, 7, 14, 15);
    if constexpr (sizeof(S) == 4) {
      const v8f x = charger<v8f>(v + d);
#pragma GCC unroll 4
      for (int j = 0; j < R; ++j) ranger(o[j] + d, x * ligne[j]);
      for (int i = 0; i < fixes.n; ++i) ranger(fixes.o[i] + d, x * fixes.g[i]);
    } else {
      const v4d x0 = charger<v4d>(v + d), x1 = charger<v4d>(v + d + 4);
#pragma GCC unroll 4
      for (int j = 0; j < R; ++j) {
        opaque<Large>(ligne[j]);
        ranger(o[j] + d, x0 * bas(ligne[j]));
        ranger(o[j] + d + 4, x1 * haut(ligne[j]));
      }
      for (int i = 0; i < fixes.n; ++i) {
        ranger(fixes.o[i] + d, x0 * fixes.g[i]);
        ranger(fixes.o[i] + d + 4, x1 * fixes.g[i]);
      }
    }
  };
  auto pas_suivant = [&]() __attribute__((always_inline)) {
    const v4f suivant = somme + p;
    encore &= (p_abs < valeur_absolue(but - somme)) & (suivant != somme);
    somme = suivant;
    return encore < 0 ? somme : fin;
  };
  v4f g[8];
  int d = 0;
  if (libre) {
    for (; d + 8 <= len; d += 8) {
#pragma GCC unroll 8
      for (int i = 0; i < 8; ++i) g[i] = somme += p;
      poser(g, d);
    }
  } else {
    for (; d + 8 <= len; d += 8) {
#pragma GCC unroll 8
      for (int i = 0; i < 8; ++i) g[i] = pas_suivant();
      poser(g, d);
    }
  }
  for (; d < len; ++d) {
    g[0] = libre ? somme += p : pas_suivant();
#pragma GCC unroll 4
    for (int j = 0; j < R; ++j) o[j][d] = v[d] * static_cast<S>(g[0][j]);
    for (int i = 0; i < fixes.n; ++i) fixes.o[i][d] = v[d] * fixes.g[i];
  }
  const v4f dernier = encore < 0 ? somme : fin;
#pragma GCC unroll 4
  for (int j = 0; j < R; ++j) courant[ind[j]] = dernier[j];
}

// True when in G groups of eight lanes every step that has a gain to move
// is sure to move it at every sample of a slice. A gliding gain stays
// between its start c and its target t, so its unit in the last place is at
// most max(|c|, |t|, FLT_MIN) * 2^-23 (rounded, never below that unit), and
// a larger step always changes it. Else the slice tests every step.
template <int G>
NOYAU_EN_LIGNE bool pas_surs(const float* const* c, const float* const* t, const float* const* p) {
  v8i doute = {};
#pragma GCC unroll 8
  for (int q = 0; q < G; ++q) {
    const v8f cq = charger<v8f>(c[q]), tq = charger<v8f>(t[q]);
    const v8f ac = valeur_absolue(cq), at = valeur_absolue(tq);
    v8f m = choisir(ac < at, at, ac);
    m = choisir(m < 0x1p-126f, diffuser<v8f>(0x1p-126f), m);
    doute |= (cq != tq) & ~(valeur_absolue(charger<v8f>(p[q])) > m * 0x1p-23f);
  }
  int oui = 0;
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) oui |= doute[j];
  return oui == 0;
}

// True when some outlet's block of n > 0 samples shares memory with the
// input's: |o - entree| < n samples, one unsigned comparison per outlet.
template <class S>
NOYAU_EN_LIGNE bool recouvre(S* const* sorties, int nb, const S* entree, int n) {
  const auto taille = static_cast<std::uintptr_t>(n) * sizeof(S);
  const auto e = reinterpret_cast<std::uintptr_t>(entree);
  int oui = 0;
  for (int k = 0; k < nb; ++k) oui |= reinterpret_cast<std::uintptr_t>(sorties[k]) - e + (taille - 1) < 2 * taille - 1;
  return oui != 0;
}

// The glide state of a block's n <= 64 loudspeakers, as read from the
// record at its start; courant is written back at its end. arrive: every
// courant equals its cible (neither cible nor pas is then read).
struct glissement {
  float courant[64], cible[64], pas[64];
  bool arrive;
};

// The control path of one block: courant[k] (k < n <= 64) glides towards
// cible[k] by pas[k] one sample at a time, and sorties[k][s] = entree[s] *
// S(courant[k]). courant ends as the block leaves it. An outlet may share
// the source's memory.
template <class S, bool Large>
NOYAU_EN_LIGNE void controle(glissement& e, int n, const S* entree, S* const* sorties, int nech) {
  float* courant = e.courant;
  const float *cible = e.cible, *pas = e.pas;
  const bool partage = recouvre(sorties, n, entree, nech);
  if (e.arrive && !partage) {
    // Every gain on its target: plain products over the whole block.
    int d = 0;
    for (; d + TRANCHE <= nech; d += TRANCHE) {
      const tranche_source<S> v(entree + d);
      for (int k = 0; k < n; ++k) v.produit(sorties[k] + d, static_cast<S>(courant[k]));
    }
    if (d < nech)
      for (int k = 0; k < n; ++k) produit(sorties[k] + d, entree + d, static_cast<S>(courant[k]), nech - d);
    return;
  }
  // Up to four gliding gains take one lane each of a group of four, the
  // settled gains' products beside them; more go in groups of eight, the
  // unused lanes of the last standing still on 0 and writing to a scratch
  // outlet, and the products follow, where the processor can overlap them
  // with the chains of additions.
  alignas(32) float c[64], t[64], p[64];
  int indice[64];
  produits<S> fixes;
  alignas(32) S poubelle[TRANCHE];
  alignas(32) S copie[TRANCHE];
  for (int debut = 0; debut < nech; debut += TRANCHE) {
    const int len = nech - debut < TRANCHE ? nech - debut : TRANCHE;
    const S* v = entree + debut;
    if (partage) {
      std::memcpy(copie, v, sizeof(S) * static_cast<unsigned>(len));
      v = copie;
    }
    // Sorted without branches: which gains glide changes from block to
    // block, and a mispredicted branch per loudspeaker costs more than the
    // stores that land in the other list.
    int ng = 0, nf = 0;
    for (int k = 0; k < n; ++k) {
      const int glisse = !e.arrive & (courant[k] != cible[k]);
      indice[ng] = k;
      fixes.o[nf] = sorties[k] + debut;
      fixes.g[nf] = static_cast<S>(courant[k]);
      ng += glisse;
      nf += 1 - glisse;
    }
    fixes.n = nf;
    S* o[64];
    if (ng <= 4) {
      for (int i = 0; i < ng; ++i) o[i] = sorties[indice[i]] + debut;
      switch (ng) {
        case 0: glisser_quatre<S, 0, Large>(courant, cible, pas, indice, o, v, len, fixes); break;
        case 1: glisser_quatre<S, 1, Large>(courant, cible, pas, indice, o, v, len, fixes); break;
        case 2: glisser_quatre<S, 2, Large>(courant, cible, pas, indice, o, v, len, fixes); break;
        case 3: glisser_quatre<S, 3, Large>(courant, cible, pas, indice, o, v, len, fixes); break;
        default: glisser_quatre<S, 4, Large>(courant, cible, pas, indice, o, v, len, fixes); break;
      }
    } else {
      for (int i = 0; i < ng; ++i) {
        c[i] = courant[indice[i]];
        t[i] = cible[indice[i]];
        p[i] = pas[indice[i]];
      }
      const int lanes = (ng + 7) & ~7;
      for (int i = ng; i < lanes; ++i) c[i] = t[i] = p[i] = 0.0f;
      for (int i = 0; i < lanes; ++i) o[i] = i < ng ? sorties[indice[i]] + debut : poubelle;
      // Two groups at once keep the chains of additions from waiting on one
      // another; more would not fit the registers.
      int q = 0;
      for (; q + 16 <= lanes; q += 16) {
        float* cc[2] = {c + q, c + q + 8};
        const float* tt[2] = {t + q, t + q + 8};
        const float* pp[2] = {p + q, p + q + 8};
        if (tous_libres<2>(cc, tt, pp))
          glisser_tranche<S, 2, Large, LIBRE>(cc, tt, pp, o + q, v, len);
        else if (pas_surs<2>(cc, tt, pp))
          glisser_tranche<S, 2, Large, SURS>(cc, tt, pp, o + q, v, len);
        else
          glisser_tranche<S, 2, Large, GARDE>(cc, tt, pp, o + q, v, len);
      }
      for (; q < lanes; q += 8) {
        float* cc[1] = {c + q};
        const float* tt[1] = {t + q};
        const float* pp[1] = {p + q};
        if (tous_libres<1>(cc, tt, pp))
          glisser_tranche<S, 1, Large, LIBRE>(cc, tt, pp, o + q, v, len);
        else if (pas_surs<1>(cc, tt, pp))
          glisser_tranche<S, 1, Large, SURS>(cc, tt, pp, o + q, v, len);
        else
          glisser_tranche<S, 1, Large, GARDE>(cc, tt, pp, o + q, v, len);
      }
      for (int i = 0; i < ng; ++i) courant[indice[i]] = c[i];
      for (int i = 0; i < fixes.n; ++i) produit(fixes.o[i], v, fixes.g[i], len);
    }
  }
}

// The two builds of each chain's control path.
NOYAU_DEUX_VERSIONS(static void controle32(glissement& e, int n, const float* entree, float* const* sorties, int nech),
                    controle<float, Large>(e, n, entree, sorties, nech))
NOYAU_DEUX_VERSIONS(static void controle64(glissement& e, int n, const double* entree, double* const* sorties,
                                           int nech),
                    controle<double, Large>(e, n, entree, sorties, nech))

NOYAU_EN_LIGNE void controle_bloc(glissement& e, int n, const float* entree, float* const* sorties, int nech) {
  controle32(e, n, entree, sorties, nech);
}
NOYAU_EN_LIGNE void controle_bloc(glissement& e, int n, const double* entree, double* const* sorties, int nech) {
  controle64(e, n, entree, sorties, nech);
}

// One block of the control path of a record with the glide fields
// gain_courant, gain_cible and pas_gain and the count of published targets
// (cibles_publiees, written by the message thread; cibles_au_repos and
// nb_hp_au_repos, the audio thread's own). The glide state is fetched once
// and written back once: a retarget that lands during the block takes
// effect at the next one. While the count stands where every gain was last
// seen on its target, with as many loudspeakers, the targets are neither
// read nor compared. Reads and writes go through the relaxed and
// acquire loads of atomics.h.
template <class Objet, class S>
void chemin_controle(Objet* x, int n, const S* entree, S* const* sorties, int nech) {
  glissement e;
  const uint64_t publiees = lire_publie(x->cibles_publiees);
  if (publiees == x->cibles_au_repos && n == x->nb_hp_au_repos) {
    for (int k = 0; k < n; ++k) e.courant[k] = lire(x->gain_courant[k]);
    e.arrive = true;
    controle_bloc(e, n, entree, sorties, nech);
    return;
  }
  // Tests combined without branches: which gains glide varies from block
  // to block.
  int ecart = 0;
  for (int k = 0; k < n; ++k) {
    e.courant[k] = lire(x->gain_courant[k]);
    e.cible[k] = lire(x->gain_cible[k]);
    ecart |= e.courant[k] != e.cible[k];
  }
  const bool arrive = ecart == 0;
  // Gains on their targets neither read their steps nor change.
  if (!arrive)
    for (int k = 0; k < n; ++k) e.pas[k] = lire(x->pas_gain[k]);
  e.arrive = arrive;
  controle_bloc(e, n, entree, sorties, nech);
  bool repos = arrive;
  if (!arrive) {
    ecart = 0;
    for (int k = 0; k < n; ++k) {
      ecrire(x->gain_courant[k], e.courant[k]);
      ecart |= e.courant[k] != e.cible[k];
    }
    repos = ecart == 0;
  }
  if (repos) {
    x->cibles_au_repos = publiees;
    x->nb_hp_au_repos = n;
  }
}

}  // namespace noyau::glisse

#pragma GCC diagnostic pop
