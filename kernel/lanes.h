// The kernels' vectors: the compilers' generic 256-bit vectors and the
// few operations on them that every kernel writes the same way. Each lane
// does what the scalar code does, so a vector path equals its plain loop
// bit for bit whatever the width the compiler gives it.
#pragma once

#include "kernel/optimisation.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

// Every helper here is inlined, so no vector crosses a call and the note on
// the vector calling convention does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace noyau {

typedef float v8f __attribute__((vector_size(32)));
typedef int32_t v8i __attribute__((vector_size(32)));
typedef double v4d __attribute__((vector_size(32)));
typedef float v4f __attribute__((vector_size(16)));

// The 256-bit vector of a sample type.
template <class T>
struct vecteur_de;
template <>
struct vecteur_de<float> {
  using type = v8f;
};
template <>
struct vecteur_de<double> {
  using type = v4d;
};

// Samples per slice: a slice's gains are kept on the stack, and an input
// that an outlet overwrites is copied one slice at a time.
constexpr int TRANCHE = 64;

// A vector of T with every lane c. gcc builds a vector written {c, c, ...}
// lane by lane, one insertion each, once two of them are built in the same
// loop; a shuffle of lane 0 is one broadcast.
template <class V, class T>
NOYAU_EN_LIGNE V diffuser(T c) {
#ifdef __clang__
  if constexpr (sizeof(V) / sizeof(T) == 8)
    return V{c, c, c, c, c, c, c, c};
  else
    return V{c, c, c, c};
#else
  using I = decltype(V{} < V{});
  return __builtin_shuffle(V{c}, I{});
#endif
}

template <class V, class P>
NOYAU_EN_LIGNE V charger(const P* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V, class P>
NOYAU_EN_LIGNE void ranger(P* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// |v| in every lane, float or double: the sign bits cleared.
template <class V>
NOYAU_EN_LIGNE V valeur_absolue(V v) {
  using M = decltype(v < v);
  using E = std::remove_cvref_t<decltype(M{}[0])>;
  return __builtin_bit_cast(V, __builtin_bit_cast(M, v) & std::numeric_limits<E>::max());
}

// Lanes of oui where the mask (all ones or all zeros in each lane) is set,
// of non elsewhere; tested on the sign bit, which AVX selects by in one
// instruction.
NOYAU_EN_LIGNE v8f choisir(v8i masque, v8f oui, v8f non) { return masque < 0 ? oui : non; }

// The same choice as three bit operations, which needs the mask's every
// bit. Where a choice feeds arithmetic in the baseline build (SSE2), gcc
// keeps this form as logic on whole vectors, while it may split the
// sign-tested one lane by lane.
NOYAU_EN_LIGNE v8i choisir_bits(v8i masque, v8i oui, v8i non) { return (oui & masque) | (non & ~masque); }
NOYAU_EN_LIGNE v8f choisir_bits(v8i masque, v8f oui, v8f non) {
  return __builtin_bit_cast(v8f, choisir_bits(masque, __builtin_bit_cast(v8i, oui), __builtin_bit_cast(v8i, non)));
}

// Halves of eight floats widened to doubles, lane by lane: gcc 12 turns
// this form into one conversion, where __builtin_convertvector splits it.
NOYAU_EN_LIGNE v4d bas(v8f g) { return v4d{g[0], g[1], g[2], g[3]}; }
NOYAU_EN_LIGNE v4d haut(v8f g) { return v4d{g[4], g[5], g[6], g[7]}; }

}  // namespace noyau

#pragma GCC diagnostic pop
