// The inner loops of kt_halmo::accumulateCTRL, four loudspeakers at a time
// in the compilers' generic vectors (SSE2, NEON or plain scalar code,
// whatever the target has), the rest one by one. Each lane does exactly
// what polyHalmo_lisser and one addition do to its loudspeaker, in IEEE
// arithmetic, so the results equal the scalar loop bit for bit.
#pragma once

#include "loi.h"

#include <cstdint>
#include <cstring>

// Every vector helper is inlined into the block routines at the end, so no
// vector crosses a call; the warning comes at the end of the including file.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace noyau {

#define NOYAU_EN_LIGNE inline __attribute__((always_inline))
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define NOYAU_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define NOYAU_CLONES
#endif

typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));

NOYAU_EN_LIGNE v4f charger(const float* p) {
  v4f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
NOYAU_EN_LIGNE void ranger(float* p, v4f v) { std::memcpy(p, &v, sizeof v); }

NOYAU_EN_LIGNE v4f valeur_absolue(v4f v) {
  v4i bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits &= 0x7fffffff;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

NOYAU_EN_LIGNE v4f choisir(v4i masque, v4f oui, v4f non) {
  v4i a, b;
  std::memcpy(&a, &oui, sizeof a);
  std::memcpy(&b, &non, sizeof b);
  const v4i c = (a & masque) | (b & ~masque);
  v4f r;
  std::memcpy(&r, &c, sizeof r);
  return r;
}

// polyHalmo_lisser on four lanes.
NOYAU_EN_LIGNE v4f lisser(v4f courant, v4f cible, v4f pas) {
  const v4f suivant = choisir(valeur_absolue(pas) < valeur_absolue(cible - courant), courant + pas, cible);
  return choisir(courant == cible, courant, suivant);
}

// a[i] += A(g[i]) * v for four lanes, in the accumulator's type.
NOYAU_EN_LIGNE void ajouter(float* a, v4f g, float v) { ranger(a, charger(a) + g * v); }
NOYAU_EN_LIGNE void ajouter(double* a, v4f g, double v) {
  v4d s;
  std::memcpy(&s, a, sizeof s);
  s += __builtin_convertvector(g, v4d) * v;
  std::memcpy(a, &s, sizeof s);
}

// One sample of a settled engine: a[i] += A(g[i]) * v for i < n.
template <class A>
NOYAU_EN_LIGNE void ajouter_fixe(A* a, const float* g, int n, A v) {
  int i = 0;
  for (; i + 4 <= n; i += 4) ajouter(a + i, charger(g + i), v);
  for (; i < n; ++i) a[i] += static_cast<A>(g[i]) * v;
}

// One sample of a gliding engine: every gain moves one step, then
// a[i] += A(g[i]) * v for i < n.
template <class A>
NOYAU_EN_LIGNE void glisser_ajouter(A* a, float* g, const float* cible, const float* pas, int n, A v) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const v4f gi = lisser(charger(g + i), charger(cible + i), charger(pas + i));
    ranger(g + i, gi);
    ajouter(a + i, gi, v);
  }
  for (; i < n; ++i) {
    g[i] = polyHalmo_lisser(g[i], cible[i], pas[i]);
    a[i] += static_cast<A>(g[i]) * v;
  }
}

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

// n samples of a gliding engine: every gain moves one step per sample,
// then acc[s * stride + i] += A(g[i]) * input[s].
template <class A>
NOYAU_EN_LIGNE void glisser(A* acc, int stride, float* g, const float* cible, const float* pas, int nhp, const A* input,
                            int n) {
  for (int s = 0; s < n; ++s)
    glisser_ajouter(acc + static_cast<long>(s) * stride, g, cible, pas, nhp, input[s]);
}

// n samples of ne <= 4 settled engines with the same count nhp, mixed at
// once in their order: acc[s * stride + i] += A(g[e][i]) * input[e][s] for
// e = 0, 1, ... in turn, each entry loaded and stored once for all of them.
template <class A>
NOYAU_EN_LIGNE void fixes(A* acc, int stride, const float (*g)[64], int ne, int nhp, const A* const* input, int n) {
  typedef A va __attribute__((vector_size(32)));
  constexpr int L = 32 / sizeof(A);
  alignas(32) A ga[4][64];
  for (int e = 0; e < ne; ++e)
    for (int i = 0; i < nhp; ++i) ga[e][i] = static_cast<A>(g[e][i]);
  for (int s = 0; s < n; ++s) {
    A* a = acc + static_cast<long>(s) * stride;
    A v[4] = {};
    for (int e = 0; e < ne; ++e) v[e] = input[e][s];
    int i = 0;
    for (; i + L <= nhp; i += L) {
      va x, y;
      std::memcpy(&x, a + i, sizeof x);
#pragma GCC unroll 4
      for (int e = 0; e < ne; ++e) {
        std::memcpy(&y, ga[e] + i, sizeof y);
        x += y * v[e];
      }
      std::memcpy(a + i, &x, sizeof x);
    }
    for (; i < nhp; ++i)
      for (int e = 0; e < ne; ++e) a[i] += ga[e][i] * v[e];
  }
}

[[maybe_unused]] NOYAU_CLONES static void fixes32(float* acc, int stride, const float (*g)[64], int ne, int nhp,
                                 const float* const* input, int n) {
  fixes(acc, stride, g, ne, nhp, input, n);
}
[[maybe_unused]] NOYAU_CLONES static void fixes64(double* acc, int stride, const float (*g)[64], int ne, int nhp,
                                 const double* const* input, int n) {
  fixes(acc, stride, g, ne, nhp, input, n);
}
NOYAU_EN_LIGNE void fixes_bloc(float* acc, int stride, const float (*g)[64], int ne, int nhp, const float* const* input,
                               int n) {
  fixes32(acc, stride, g, ne, nhp, input, n);
}
NOYAU_EN_LIGNE void fixes_bloc(double* acc, int stride, const float (*g)[64], int ne, int nhp,
                               const double* const* input, int n) {
  fixes64(acc, stride, g, ne, nhp, input, n);
}

[[maybe_unused]] NOYAU_CLONES static void fixe32(float* acc, int stride, const float* g, int nhp, const float* input, int n) {
  fixe(acc, stride, g, nhp, input, n);
}
[[maybe_unused]] NOYAU_CLONES static void fixe64(double* acc, int stride, const float* g, int nhp, const double* input, int n) {
  fixe(acc, stride, g, nhp, input, n);
}
[[maybe_unused]] NOYAU_CLONES static void glisser32(float* acc, int stride, float* g, const float* cible, const float* pas, int nhp,
                                   const float* input, int n) {
  glisser(acc, stride, g, cible, pas, nhp, input, n);
}
[[maybe_unused]] NOYAU_CLONES static void glisser64(double* acc, int stride, float* g, const float* cible, const float* pas, int nhp,
                                   const double* input, int n) {
  glisser(acc, stride, g, cible, pas, nhp, input, n);
}

NOYAU_EN_LIGNE void fixe_bloc(float* acc, int stride, const float* g, int nhp, const float* input, int n) {
  fixe32(acc, stride, g, nhp, input, n);
}
NOYAU_EN_LIGNE void fixe_bloc(double* acc, int stride, const float* g, int nhp, const double* input, int n) {
  fixe64(acc, stride, g, nhp, input, n);
}
NOYAU_EN_LIGNE void glisser_bloc(float* acc, int stride, float* g, const float* cible, const float* pas, int nhp,
                                 const float* input, int n) {
  glisser32(acc, stride, g, cible, pas, nhp, input, n);
}
NOYAU_EN_LIGNE void glisser_bloc(double* acc, int stride, float* g, const float* cible, const float* pas, int nhp,
                                 const double* input, int n) {
  glisser64(acc, stride, g, cible, pas, nhp, input, n);
}

}  // namespace noyau
