// The Halmo ring law as each engine evaluates it, free of host types so
// that it can be tested alone: always in double precision, R the type in
// which each intermediate is stored, float for control-rate targets (every
// stored value rounded to single precision), double for a per-sample
// evaluation.
#pragma once

#include "halmo~/loi.h"
#include "kernel/glide.h"
#include "kernel/nombres.h"

#include <cmath>
#include <cstdint>
#include <limits>

// The source's terms and each loudspeaker's sum are halmo~'s law
// (halmo~/loi.h), evaluated in double and stored in R.
template <class R>
using polyHalmo_termes = halmo_termes<R>;

template <class R>
inline polyHalmo_termes<R> polyHalmo_encoder(double x, double y, double o) {
  return halmo_encoder<double, R>(x, y, o);
}

// Gain of a loudspeaker of direction (c, s) at distance d: halmo~'s sum
// times k and d, a negative gain silenced, and so are the NaN that a
// position near the end of the double range gives (infinity over
// infinity) and the infinity of a loudspeaker placed beyond float range;
// -0 is not negative and stays.
template <class R>
inline R polyHalmo_gain(double c, double s, double d, const polyHalmo_termes<R>& t, R k) {
  const R g = halmo_somme_hp<double, R>(t, c, s, static_cast<double>(k), d);
  return g >= R(0) && g <= std::numeric_limits<R>::max() ? g : R(0);
}

// k = sqrt(1/N) / 1.66. At control rate 1/N is formed in single precision
// and the rest in double, where halmo~ forms it in double; per sample
// everything is double, as halmo~'s 64-bit path does it.
inline float polyHalmo_normalisation(int n) {
  return static_cast<float>(std::sqrt(static_cast<double>(1.0f / static_cast<float>(n))) / 1.66);
}
inline double polyHalmo_normalisation_double(int n) { return halmo_normalisation<double>(n); }

// The glide rule of one gain and one sample, under the law's name.
inline constexpr auto& polyHalmo_lisser = noyau::glisse::lisser;

// trunc(v) as an int32, saturated; `si_nan` for NaN.
inline int32_t polyHalmo_tronquer(double v, int32_t si_nan) { return noyau::tronquer(v, si_nan); }
