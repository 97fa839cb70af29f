// The cosine table through which the plug-ins' signal paths read an
// angle: TAILLE_TABLE entries over one turn, entry k = cos(2 pi k / 4096),
// each plug-in filling its own in its own precision. An angle in degrees
// becomes table steps (produit_table), the steps an index (indice_table),
// and the sine is the cosine a quarter turn back (indice_sinus).
#pragma once

#include "kernel/optimisation.h"

#include <cmath>
#include <cstdint>

namespace noyau {

constexpr int TAILLE_TABLE = 4096;
constexpr int32_t MASQUE_TABLE = TAILLE_TABLE - 1;  // wraps an index into the table
constexpr float I360 = 0.0027777778f;               // 1/360, single precision in every arithmetic

// Degrees in table steps, degres * 4096 * (1/360) in T's arithmetic, in
// that order.
template <class T>
inline T produit_table(T degres) {
  return degres * T(TAILLE_TABLE) * T(I360);
}

// True when the steps fit an int32_t, where the index is a plain
// truncation; a slice that holds only such products may skip the
// reduction of indice_table.
template <class T>
NOYAU_EN_LIGNE bool indice_direct(T produit) {
  return std::fabs(produit) < T(2147483648.0);
}

// The index of produit table steps: trunc(produit) AND 4095 on the two's
// complement, so that negative angles and angles past a turn wrap. Defined
// for every value: beyond int32_t the steps are first reduced exactly
// modulo 4096; NaN and the infinities give 0.
template <class T>
inline int32_t indice_table(T produit) {
  if (!indice_direct(produit)) produit = std::isfinite(produit) ? std::fmod(produit, T(TAILLE_TABLE)) : T(0);
  return static_cast<int32_t>(produit) & MASQUE_TABLE;
}

// The index a quarter turn back from index j, where the table holds the
// sine of j's angle; I is int32_t or uint32_t.
template <class I>
NOYAU_EN_LIGNE I indice_sinus(I j) {
  return (I(TAILLE_TABLE / 4) - j) & I(MASQUE_TABLE);
}

}  // namespace noyau
