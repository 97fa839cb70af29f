// The inner loops of the mix: one engine's slice (kt_halmo::accumulateCTRL
// and the perform routines' gliding engines), settled engines in register
// tiles through a whole run of them, and the slice's sums to the outlets,
// in the compilers' generic vectors, the rest one by one. Each lane does
// exactly what polyHalmo_lisser and one addition do to its loudspeaker, in
// IEEE arithmetic without contraction and in source order, so the results
// equal the scalar loop bit for bit whatever the vector width. The width
// is chosen when the module loads: AVX2 where the processor has it, the
// x86-64 baseline (SSE2) otherwise (optimisation.h). No allocation, lock or
// system call.
#pragma once

#include "kernel/lanes.h"
#include "kernel/optimisation.h"
#include "poly.halmo~/loi.h"

#include <cstdint>
#include <cstring>

// Every vector helper is inlined into the builds of optimisation.h, so no
// vector crosses a call; gcc notes the vector calling convention where the
// templates are instantiated, at the end of the including file, hence no
// pop.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace mixage {

using noyau::v4d;
using noyau::v4f;
using noyau::v8f;
using noyau::v8i;
using noyau::choisir_bits;

// n samples of a settled engine: acc[s * stride + i] += A(g[i]) * input[s]
// for i < nhp, the gains widened once. The widest vectors the processor
// has: AVX2 where it exists, the x86-64 baseline otherwise.
template <class A>
NOYAU_EN_LIGNE void fixe(A* acc, int stride, const float* g, int nhp, const A* input, int n) {
  typedef A va __attribute__((vector_size(32)));
  constexpr int L = 32 / sizeof(A);
  A ga[64];
  for (int i = 0; i < nhp; ++i) ga[i] = static_cast<A>(g[i]);
  for (int s = 0; s < n; ++s) {
    A* a = acc + static_cast<long>(s) * stride;
    const A v = input[s];
    int i = 0;
    for (; i + L <= nhp; i += L) {
      va x, y;
      std::memcpy(&x, a + i, sizeof x);
      std::memcpy(&y, ga + i, sizeof y);
      x += y * v;
      std::memcpy(a + i, &x, sizeof x);
    }
    for (; i < nhp; ++i) a[i] += ga[i] * v;
  }
}

// acc[0..8) += A(g[0..8)) * v, in the accumulator's type.
NOYAU_EN_LIGNE void ajouter8(float* a, v8f g, float v) {
  v8f x;
  std::memcpy(&x, a, sizeof x);
  x += g * v;
  std::memcpy(a, &x, sizeof x);
}
NOYAU_EN_LIGNE void ajouter8(double* a, v8f g, double v) {
  // Widened lane by lane, which the compilers turn into one conversion
  // per half; converting a shuffled half takes them three.
  const v4d bas = {g[0], g[1], g[2], g[3]}, haut = {g[4], g[5], g[6], g[7]};
  v4d x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, a + 4, sizeof y);
  x += bas * v;
  y += haut * v;
  std::memcpy(a, &x, sizeof x);
  std::memcpy(a + 4, &y, sizeof y);
}

// n samples of eight lanes of a gliding engine from loudspeaker i; with
// Garde, a step that does not move its gain lands it (see glisser).
template <bool Garde, class A>
NOYAU_EN_LIGNE void glisser8(A* acc, int stride, float* g, v8f somme, v8f t, v8f p, v8f pas_abs, const A* input,
                             int n) {
  v8i encore = somme != t;
  const v8f fin = choisir_bits(encore, t, somme);
  v8f gi = somme;
  for (int s = 0; s < n; ++s) {
    v8f ecart = t - somme;
    v8i e;
    std::memcpy(&e, &ecart, sizeof e);
    e &= 0x7fffffff;
    std::memcpy(&ecart, &e, sizeof ecart);
    const v8f suivant = somme + p;
    v8i avance = pas_abs < ecart;
    if constexpr (Garde) avance &= suivant != somme;
    encore &= avance;
    somme = suivant;
    gi = choisir_bits(encore, somme, fin);
    ajouter8(acc + static_cast<long>(s) * stride, gi, input[s]);
  }
  std::memcpy(g, &gi, sizeof gi);
}

// The longest slice for which libres8 vouches.
constexpr int LIBRE_MAX = 32;

// Lanes that stand on their target, or whose glide of steps p from c
// towards t can neither land nor stall within LIBRE_MAX samples: there the
// gain is the plain running sum s(k+1) = s(k) + p. Each sum's rounding is
// at most |p| (s(k) is a float) and at most 2^-24 |s(k+1)|, so |s(k)| <=
// B = |c| + 64|p| and s(k) is within 32 * 2^-24 B = 2^-19 B of c + kp. A
// start farther than 33|p| + 2^-17 B from the target then keeps every
// tested s(k), k < 32, more than 2|p| from it, so the step fits even
// rounded; a step above 2^-22 B (or 2^-148 near 0) exceeds half the gap
// around any s(k), so it moves it. Both margins also cover the roundings
// of this test, and B's overflow fails it, as does NaN.
NOYAU_EN_LIGNE v8i libres8(v8f c, v8f t, v8f pas_abs) {
  const v8f a = noyau::valeur_absolue(t - c), b = noyau::valeur_absolue(c) + pas_abs * 64.0f;
  return ((a > pas_abs * 33.0f + (b * 0x1p-17f + 0x1p-120f)) & (pas_abs > b * 0x1p-22f + 0x1p-148f)) | (c == t);
}

// n <= LIBRE_MAX samples of eight lanes that are all libres: each gain the
// plain running sum, a lane on its target stepping by -0, which leaves
// every value as it is, a zero's sign too.
template <class A>
NOYAU_EN_LIGNE void glisser8_libre(A* acc, int stride, float* g, v8f somme, v8f t, v8f p, const A* input, int n) {
  const v8i moins_zero = v8i{} + INT32_MIN;
  v8f q;
  std::memcpy(&q, &moins_zero, sizeof q);
  p = choisir_bits(somme == t, q, p);
  for (int s = 0; s < n; ++s) {
    somme += p;
    ajouter8(acc + static_cast<long>(s) * stride, somme, input[s]);
  }
  std::memcpy(g, &somme, sizeof somme);
}

// n samples of a gliding engine: every gain moves one step per sample,
// then acc[s * stride + i] += A(g[i]) * input[s]. Eight gains at a time
// through the whole slice, their state in registers. The rule, c' = c if
// c == t, else c + p if |p| < |t - c| and c + p != c, else t, never leaves
// the target once it lands there: each lane is a running sum c + p + p ...
// while the step fits and moves the gain, then its end value (c itself when
// it started on the target, which keeps the sign of a zero, else t), the
// same values as polyHalmo_lisser. A gliding gain stays between c and t, so
// its unit in the last place is at most max(|c|, |t|, FLT_MIN) * 2^-23: where
// every step of the eight exceeds that, the test that it moves the gain is
// left out; where every lane is libre in a short slice, both tests are.
template <class A>
NOYAU_EN_LIGNE void glisser(A* acc, int stride, float* g, const float* cible, const float* pas, int nhp, const A* input,
                            int n) {
  int i = 0;
  for (; i + 8 <= nhp; i += 8) {
    v8f somme, t, p;
    std::memcpy(&somme, g + i, sizeof somme);
    std::memcpy(&t, cible + i, sizeof t);
    std::memcpy(&p, pas + i, sizeof p);
    v8i bits;
    std::memcpy(&bits, &p, sizeof bits);
    bits &= 0x7fffffff;
    v8f pas_abs;
    std::memcpy(&pas_abs, &bits, sizeof pas_abs);
    if (n <= LIBRE_MAX) {
      const v8i l = libres8(somme, t, pas_abs);
      int tous = -1;
      for (int j = 0; j < 8; ++j) tous &= l[j];
      if (tous != 0) {
        glisser8_libre(acc + i, stride, g + i, somme, t, p, input, n);
        continue;
      }
    }
    v8i bs, bt;
    std::memcpy(&bs, &somme, sizeof bs);
    std::memcpy(&bt, &t, sizeof bt);
    bs &= 0x7fffffff;
    bt &= 0x7fffffff;
    // Magnitudes compare as their bits; FLT_MIN is 0x00800000.
    v8i bm = choisir_bits(bs < bt, bt, bs);
    bm = choisir_bits(bm < 0x00800000, v8i{} + 0x00800000, bm);
    v8f m;
    std::memcpy(&m, &bm, sizeof m);
    const v8i doute = (somme != t) & ~(pas_abs > m * 0x1p-23f);
    int oui = 0;
    for (int j = 0; j < 8; ++j) oui |= doute[j];
    if (oui == 0)
      glisser8<false>(acc + i, stride, g + i, somme, t, p, pas_abs, input, n);
    else
      glisser8<true>(acc + i, stride, g + i, somme, t, p, pas_abs, input, n);
  }
  for (; i < nhp; ++i)
    for (int s = 0; s < n; ++s) {
      g[i] = polyHalmo_lisser(g[i], cible[i], pas[i]);
      acc[static_cast<long>(s) * stride + i] += static_cast<A>(g[i]) * input[s];
    }
}

// The length of a row of widened gains: 64 and a cache line, so that the
// rows' entries for the same loudspeakers fall in different cache sets.
constexpr int LIGNE = 72;

// A tile of R samples by C vectors of loudspeakers, from sample s and
// loudspeaker i on, through ne settled engines in their order: each entry
// acc[s * stride + i] += ga[e][i] * input[e][s] for e = 0, 1, ... in turn.
// The tile's sums stay in registers through all the engines; each engine
// costs C gain vectors and R broadcast samples. R = 6, C = 2 takes 12 of the
// 16 vector registers for the sums. With vierge the sums start at +0 rather
// than from acc, as the first engines of a slice's sums do.
template <class A, int R, int C>
NOYAU_EN_LIGNE void tuile(A* acc, int stride, const A (*ga)[LIGNE], int ne, const A* const* input, int s, int i,
                          bool vierge) {
  typedef A va __attribute__((vector_size(32)));
  constexpr int L = 32 / sizeof(A);
  va t[R][C] = {};
  if (!vierge)
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) std::memcpy(&t[r][c], acc + static_cast<long>(s + r) * stride + i + c * L, sizeof(va));
  for (int e = 0; e < ne; ++e) {
    va g[C];
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) std::memcpy(&g[c], ga[e] + i + c * L, sizeof(va));
    const A* x = input[e] + s;
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const A v = x[r];
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) t[r][c] += g[c] * v;
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) std::memcpy(acc + static_cast<long>(s + r) * stride + i + c * L, &t[r][c], sizeof(va));
}

// Samples 0..n of a column of C vectors from loudspeaker i: tiles of R
// samples, then of two, then of one.
template <class A, int R, int C>
NOYAU_EN_LIGNE void colonne(A* acc, int stride, const A (*ga)[LIGNE], int ne, const A* const* input, int n, int i,
                            bool vierge) {
  int s = 0;
  for (; s + R <= n; s += R) tuile<A, R, C>(acc, stride, ga, ne, input, s, i, vierge);
  for (; s + 2 <= n; s += 2) tuile<A, 2, C>(acc, stride, ga, ne, input, s, i, vierge);
  for (; s < n; ++s) tuile<A, 1, C>(acc, stride, ga, ne, input, s, i, vierge);
}

// n samples of ne settled engines with the same count nhp, mixed at once in
// their order: acc[s * stride + i] += ga[e][i] * input[e][s] for e = 0, 1,
// ... in turn, the gains already widened to the accumulator's type. A
// column of loudspeakers at a time, so that its gains stay in the cache
// while every sample of the slice goes through them. With vierge, acc is
// written, not added to: the sums begin with these engines.
template <class A>
NOYAU_EN_LIGNE void fixes(A* acc, int stride, const A (*ga)[LIGNE], int ne, int nhp, const A* const* input, int n,
                          bool vierge) {
  constexpr int L = 32 / sizeof(A);
  int i = 0;
  // The baseline's vectors are half as wide, each of these taking two of
  // its sixteen registers: there a column is one vector wide, six samples
  // deep.
  if (__builtin_cpu_supports("avx2")) {
    for (; i + 2 * L <= nhp; i += 2 * L) colonne<A, 6, 2>(acc, stride, ga, ne, input, n, i, vierge);
    for (; i + L <= nhp; i += L) colonne<A, 8, 1>(acc, stride, ga, ne, input, n, i, vierge);
  } else {
    for (; i + L <= nhp; i += L) colonne<A, 6, 1>(acc, stride, ga, ne, input, n, i, vierge);
  }
  for (; i < nhp; ++i)
    for (int s = 0; s < n; ++s) {
      A t = vierge ? A(0) : acc[static_cast<long>(s) * stride + i];
      for (int e = 0; e < ne; ++e) t += ga[e][i] * input[e][s];
      acc[static_cast<long>(s) * stride + i] = t;
    }
}

// Four values to an outlet, rounded to its type.
NOYAU_EN_LIGNE void poser4(double* o, v4d c) { std::memcpy(o, &c, sizeof c); }
NOYAU_EN_LIGNE void poser4(float* o, v4d c) {
  const v4f f = {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]), static_cast<float>(c[3])};
  std::memcpy(o, &f, sizeof f);
}

// Four samples of four loudspeakers, S(double(acc) * mix) each, turned from
// rows of samples into the four outlets' columns.
template <class S>
NOYAU_EN_LIGNE void sortir4(const S* acc, int stride, S* const* sorties, int k, int debut, int s, double mix) {
  v4d x[4];
  for (int r = 0; r < 4; ++r) {
    const S* a = acc + static_cast<long>(s + r) * stride + k;
    x[r] = v4d{a[0], a[1], a[2], a[3]} * mix;
  }
  const v4d t0 = __builtin_shufflevector(x[0], x[1], 0, 4, 2, 6), t1 = __builtin_shufflevector(x[0], x[1], 1, 5, 3, 7);
  const v4d t2 = __builtin_shufflevector(x[2], x[3], 0, 4, 2, 6), t3 = __builtin_shufflevector(x[2], x[3], 1, 5, 3, 7);
  poser4(sorties[k] + debut + s, __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
  poser4(sorties[k + 1] + debut + s, __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
  poser4(sorties[k + 2] + debut + s, __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
  poser4(sorties[k + 3] + debut + s, __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
}

// A slice's sums to the outlets: sorties[k][debut + s] = S(double(acc[s *
// stride + k]) * mix) for k < m and s < n, four by four where it can.
template <class S>
NOYAU_EN_LIGNE void sortir(const S* acc, int stride, int m, S* const* sorties, int debut, int n, double mix) {
  int k = 0;
  for (; k + 4 <= m; k += 4) {
    int s = 0;
    for (; s + 4 <= n; s += 4) sortir4(acc, stride, sorties, k, debut, s, mix);
    for (; s < n; ++s)
      for (int q = k; q < k + 4; ++q)
        sorties[q][debut + s] = static_cast<S>(static_cast<double>(acc[static_cast<long>(s) * stride + q]) * mix);
  }
  for (; k < m; ++k)
    for (int s = 0; s < n; ++s)
      sorties[k][debut + s] = static_cast<S>(static_cast<double>(acc[static_cast<long>(s) * stride + k]) * mix);
}

}  // namespace mixage
