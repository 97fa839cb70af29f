// octel~'s signal path as the machine runs it. Nothing here changes a
// result: each item only shapes the code the compilers make, and says why.
#pragma once

#include "kernel/lanes.h"
#include "kernel/optimisation.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The halves of noyau::v4f and noyau::v4d, for the baseline build.
typedef float octel_v2f __attribute__((vector_size(8)));
typedef double octel_v2d __attribute__((vector_size(16)));

// Vectors of one register's worth of T: the AVX2 width, or (gcc's baseline
// build, Large false) the SSE2 width. gcc's baseline code makes each
// comparison of a 256-bit vector scalar comparisons and moves, where clang
// splits the vector in two: clang has the AVX2 width in both builds.
#ifdef __clang__
constexpr bool OCTEL_LARGE_SEUL = true;
#else
constexpr bool OCTEL_LARGE_SEUL = false;
#endif
template <class T, bool Large>
using octel_vecteur = std::conditional_t<Large || OCTEL_LARGE_SEUL,
                                         std::conditional_t<sizeof(T) == 4, noyau::v8f, noyau::v4d>,
                                         std::conditional_t<sizeof(T) == 4, noyau::v4f, octel_v2d>>;

// With gcc on x86-64 each such vector is one register, which an empty asm
// may name.
#if defined(__x86_64__) && !defined(__clang__)
constexpr bool OCTEL_REGISTRES_X = true;
#else
constexpr bool OCTEL_REGISTRES_X = false;
#endif

// Names vectors as registers: gcc turns the slice's copy loops into string
// moves, which cost more there than the whole range test; this keeps them
// plain loads and stores.
template <class V>
NOYAU_EN_LIGNE void octel_en_registres(V& v) {
  if constexpr (OCTEL_REGISTRES_X) __asm__("" : "+x"(v));
}
template <class V>
NOYAU_EN_LIGNE void octel_en_registres(V& v, V& a, V& b, V& c) {
  if constexpr (OCTEL_REGISTRES_X) __asm__("" : "+x"(v), "+x"(a), "+x"(b), "+x"(c));
}

// A table index the compiler cannot follow: the vectoriser would emulate a
// gather of the table reads, which costs more than plain loads.
NOYAU_EN_LIGNE std::size_t octel_indice_opaque(std::size_t k) {
  __asm__("" : "+r"(k));
  return k;
}

// m ? a : b on one value through its bits, which the compiler keeps as a
// select: a plain ?: lets it move the law's division and root under a
// branch that the vectoriser then refuses.
template <class T>
NOYAU_EN_LIGNE T octel_selon(bool m, T a, T b) {
  using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  const U masque = U(0) - U(m);
  return __builtin_bit_cast(T, (__builtin_bit_cast(U, a) & masque) | (__builtin_bit_cast(U, b) & ~masque));
}

// m ? a : b lane by lane through the bits, m all ones or all zeros in each
// lane: a vector ?: becomes one comparison and selection per lane wherever
// the vector is not one register.
template <class V, class M>
NOYAU_EN_LIGNE V octel_selon_voies(M m, V a, V b) {
  return __builtin_bit_cast(V, (__builtin_bit_cast(M, a) & m) | (__builtin_bit_cast(M, b) & ~m));
}

// 0 > g ? 0 : g lane by lane. Where the vectors are registers, with a zero
// it cannot see, gcc keeps this as one maximum, whose second operand comes
// out for NaN and for equal zeros as the ?: says; a known zero it rewrites
// as a comparison and a mask, which is what the others get, written so.
template <class V>
NOYAU_EN_LIGNE V octel_max_zero(V g) {
  using E = std::remove_cvref_t<decltype(g[0])>;
  if constexpr (OCTEL_REGISTRES_X) {
    E zero = 0;
    __asm__("" : "+x"(zero));
    const V z = noyau::diffuser<V>(zero);
    return z > g ? z : g;
  } else {
    const V z{};
    return octel_selon_voies(g < z, z, g);
  }
}

// Doubles rounded to single precision and widened back, lane by lane
// (V: four or two doubles). gcc 12 makes this form one conversion each way,
// where __builtin_convertvector of the widening splits it.
template <class V>
NOYAU_EN_LIGNE V octel_simple_voies(V v) {
  if constexpr (sizeof(V) == sizeof(noyau::v4d)) {
    const noyau::v4f f = __builtin_convertvector(v, noyau::v4f);
    return V{f[0], f[1], f[2], f[3]};
  } else {
    const octel_v2f f = __builtin_convertvector(v, octel_v2f);
    return V{f[0], f[1]};
  }
}

// a / d for each float lane of d (V: eight or four floats), divided in
// double and rounded back: half of d at a time, widened lane by lane for
// the reason above.
template <class V>
NOYAU_EN_LIGNE V octel_quotient_double_voies(double a, V d) {
  if constexpr (sizeof(V) == sizeof(noyau::v8f)) {
    const noyau::v4f bas = __builtin_convertvector(a / noyau::bas(d), noyau::v4f),
                     haut = __builtin_convertvector(a / noyau::haut(d), noyau::v4f);
    return __builtin_shufflevector(bas, haut, 0, 1, 2, 3, 4, 5, 6, 7);
  } else {
    const octel_v2f bas = __builtin_convertvector(a / octel_v2d{d[0], d[1]}, octel_v2f),
                    haut = __builtin_convertvector(a / octel_v2d{d[2], d[3]}, octel_v2f);
    return __builtin_shufflevector(bas, haut, 0, 1, 2, 3);
  }
}
