// The steps the cube law takes, on one value (float, double) or on every
// lane of a vector of them, so that the law is written once for the
// control rate and both signal paths. Lane by lane each vector step does
// what the scalar one does, in IEEE arithmetic without contraction.
#pragma once

#include "octel~/optimisation.h"

#include <cmath>
#include <limits>
#include <type_traits>

// True for the compilers' vector types, false for float and double.
template <class T>
constexpr bool octel_vectoriel = !std::is_arithmetic_v<T>;

// Square root of each lane, which the compiler makes one instruction.
template <class T>
NOYAU_EN_LIGNE T octel_racine(T v) {
  if constexpr (octel_vectoriel<T>)
    for (unsigned i = 0; i < sizeof v / sizeof v[0]; ++i) v[i] = std::sqrt(v[i]);
  else
    v = std::sqrt(v);
  return v;
}

// v rounded to single precision, as a Q.
template <class Q, class T>
NOYAU_EN_LIGNE Q octel_simple(T v) {
  if constexpr (!octel_vectoriel<T>)
    return static_cast<Q>(static_cast<float>(v));
  else if constexpr (sizeof v[0] == sizeof(float))
    return v;
  else
    return octel_simple_voies(v);
}

// a / d divided in double, rounded to Q.
template <class Q>
NOYAU_EN_LIGNE Q octel_quotient_double(double a, Q d) {
  if constexpr (!octel_vectoriel<Q>)
    return static_cast<Q>(a / static_cast<double>(d));
  else if constexpr (sizeof d[0] == sizeof(double))
    return a / d;
  else
    return octel_quotient_double_voies(a, d);
}

// m ? a : b, lane by lane for vectors (m all ones or all zeros in each).
template <class M, class T>
NOYAU_EN_LIGNE T octel_choisir(M m, T a, T b) {
  if constexpr (!octel_vectoriel<T>)
    return m ? a : b;
  else
    return octel_selon_voies(m, a, b);
}

// gi < 0 ? 0 : gi, which keeps -0 and NaN as they are.
template <class Q>
NOYAU_EN_LIGNE Q octel_positif(Q gi) {
  if constexpr (!octel_vectoriel<Q>)
    return gi < Q(0) ? Q(0) : gi;
  else
    return octel_max_zero(gi);
}

