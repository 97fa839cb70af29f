// The inner loops of kt_halmo::accumulateCTRL, four loudspeakers at a time
// in the compilers' generic vectors (SSE2, NEON or plain scalar code,
// whatever the target has), the rest one by one. Each lane does exactly
// what polyHalmo_lisser and one addition do to its loudspeaker, in IEEE
// arithmetic, so the results equal the scalar loop bit for bit.
#pragma once

#include "loi.h"

#include <cstdint>
#include <cstring>

namespace noyau {

typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));

inline v4f charger(const float* p) {
  v4f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void ranger(float* p, v4f v) { std::memcpy(p, &v, sizeof v); }

inline v4f valeur_absolue(v4f v) {
  v4i bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits &= 0x7fffffff;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

inline v4f choisir(v4i masque, v4f oui, v4f non) {
  v4i a, b;
  std::memcpy(&a, &oui, sizeof a);
  std::memcpy(&b, &non, sizeof b);
  const v4i c = (a & masque) | (b & ~masque);
  v4f r;
  std::memcpy(&r, &c, sizeof r);
  return r;
}

// polyHalmo_lisser on four lanes.
inline v4f lisser(v4f courant, v4f cible, v4f pas) {
  const v4f suivant = choisir(valeur_absolue(pas) < valeur_absolue(cible - courant), courant + pas, cible);
  return choisir(courant == cible, courant, suivant);
}

// a[i] += A(g[i]) * v for four lanes, in the accumulator's type.
inline void ajouter(float* a, v4f g, float v) { ranger(a, charger(a) + g * v); }
inline void ajouter(double* a, v4f g, double v) {
  v4d s;
  std::memcpy(&s, a, sizeof s);
  s += __builtin_convertvector(g, v4d) * v;
  std::memcpy(a, &s, sizeof s);
}

// One sample of a settled engine: a[i] += A(g[i]) * v for i < n.
template <class A>
inline void ajouter_fixe(A* a, const float* g, int n, A v) {
  int i = 0;
  for (; i + 4 <= n; i += 4) ajouter(a + i, charger(g + i), v);
  for (; i < n; ++i) a[i] += static_cast<A>(g[i]) * v;
}

// One sample of a gliding engine: every gain moves one step, then
// a[i] += A(g[i]) * v for i < n.
template <class A>
inline void glisser_ajouter(A* a, float* g, const float* cible, const float* pas, int n, A v) {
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

}  // namespace noyau
