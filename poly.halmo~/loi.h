// The Halmo ring law, free of host types so that it can be tested alone.
// The law is always evaluated in double precision; R is the type in which
// each intermediate is stored: float for control-rate targets (every stored
// value rounded to single precision), double for a per-sample evaluation.
#pragma once

#include "kernel/glide.h"
#include "kernel/nombres.h"

#include <cmath>
#include <cstdint>

// The three terms of a source at (x, y): two directional terms that fall
// off with distance, 2x/(r² + o) and 2y/(r² + o), and the omnidirectional
// term 0.707/(r + o). o > 0 keeps them finite at the centre.
template <class R>
struct polyHalmo_termes {
  R gx, gy, g0;
};

template <class R>
inline polyHalmo_termes<R> polyHalmo_encoder(double x, double y, double o) {
  const R r2 = static_cast<R>(x * x + y * y);
  const R r = static_cast<R>(std::sqrt(static_cast<double>(r2)));
  const double d = static_cast<double>(r2) + o;
  return {static_cast<R>(2.0 * x / d), static_cast<R>(2.0 * y / d),
          static_cast<R>(0.707 / (static_cast<double>(r) + o))};
}

// Gain of a loudspeaker of direction (c, s) at distance d: the projection of
// the terms, in that order of summation, times k and d. A negative gain is
// silenced, and so is the NaN that a position near the end of the double
// range gives (infinity over infinity); -0 is not negative and stays.
template <class R>
inline R polyHalmo_gain(double c, double s, double d, const polyHalmo_termes<R>& t, R k) {
  const R g = static_cast<R>((c * t.gx + t.g0 + s * t.gy) * k * d);
  return g >= R(0) ? g : R(0);
}

// k = sqrt(1/N) / 1.66. At control rate 1/N is formed in single precision
// and the rest in double; per sample everything is double.
inline float polyHalmo_normalisation(int n) {
  return static_cast<float>(std::sqrt(static_cast<double>(1.0f / static_cast<float>(n))) / 1.66);
}
inline double polyHalmo_normalisation_double(int n) { return std::sqrt(1.0 / n) / 1.66; }

// The glide rule of one gain and one sample, under the law's name.
inline constexpr auto& polyHalmo_lisser = noyau::glisse::lisser;

// trunc(v) as an int32, saturated; `si_nan` for NaN.
inline int32_t polyHalmo_tronquer(double v, int32_t si_nan) { return noyau::tronquer(v, si_nan); }
