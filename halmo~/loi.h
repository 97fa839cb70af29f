// The halmo law and its glide, free of host types so that they can be tested
// alone.
//
// T is the arithmetic, R the precision each intermediate is stored in:
// (double, float) for control-rate targets, (float, float) for the 32-bit
// audio path, (double, double) for the 64-bit audio path. Ring data is
// single precision in all three.
#pragma once

#include "kernel/glide.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

constexpr float HALMO_PI = 3.1415927f;

// k = sqrt(1/n) / 1.66, the normalisation shared by a ring of n.
template <class T, class R = T>
inline R halmo_normalisation(int n) {
  return static_cast<R>(std::sqrt(T(1) / T(n)) / T(1.66));
}

// The law below also runs on vectors of samples (the compilers' vector
// types), lane by lane the same steps: halmo_scalaire is the type of one
// lane, halmo_racine the square root of each. The functions that may take
// vectors are always inlined: a vector must not cross a call between code
// built with AVX and code built without it, whose conventions differ.
template <class T>
struct halmo_lane {
  using type = std::remove_cvref_t<decltype(std::declval<T>()[0])>;
};
template <class T>
  requires std::is_arithmetic_v<T>
struct halmo_lane<T> {
  using type = T;
};
template <class T>
using halmo_scalaire = typename halmo_lane<T>::type;

template <class T>
[[gnu::always_inline]] inline T halmo_racine(T v) {
  if constexpr (std::is_arithmetic_v<T>) {
    return std::sqrt(v);
  } else {
    T r;
    for (unsigned i = 0; i < sizeof(T) / sizeof(halmo_scalaire<T>); ++i) r[i] = std::sqrt(v[i]);
    return r;
  }
}

// The source's three terms: two directional ones, 2x/(r^2 + o) and
// 2y/(r^2 + o), and the omnidirectional one, 0.707/(r + o).
template <class R>
struct halmo_termes {
  R gx, gy, g0;
};

template <class T, class R = T>
[[gnu::always_inline]] inline halmo_termes<R> halmo_encoder(T x, T y, T offset) {
  using E = halmo_scalaire<T>;
  const R r2 = static_cast<R>(x * x + y * y);
  const R r = static_cast<R>(halmo_racine(T(r2)));
  const T d = T(r2) + offset;
  return {static_cast<R>(E(2) * x / d), static_cast<R>(E(2) * y / d), static_cast<R>(E(0.707) / (T(r) + offset))};
}

// One loudspeaker's gain, (c gx + g0 + s gy) k d in that order, c and s the
// cosine and sine of its angle, d its distance. Negative gains become 0; so
// does a gain that is not finite (a source or a loudspeaker near the float
// range, whose limit is 0 or beyond any outlet) rather than let a NaN or an
// infinity through.
//
// The steps are also given apart, for a signal path that may leave out what
// cannot change the result: the product by a distance of exactly 1
// (DistanceUnite), and the finiteness test when every term is small enough
// that no gain can overflow (halmo_termes_bornes).
template <class T, class R = T, bool DistanceUnite = false>
[[gnu::always_inline]] inline R halmo_somme_hp(const halmo_termes<R>& t, T c, T s, T k, T d) {
  const T g = (c * T(t.gx) + T(t.g0) + s * T(t.gy)) * k;
  if constexpr (DistanceUnite)
    return static_cast<R>(g);
  else
    return static_cast<R>(g * d);
}

template <class R>
[[gnu::always_inline]] inline R halmo_positif(R g) {
  const R zero{};
  return g > zero ? g : zero;
}

template <class R>
[[gnu::always_inline]] inline R halmo_fini(R h) {
  const R zero{};
  return h <= std::numeric_limits<halmo_scalaire<R>>::max() ? h : zero;
}

template <class T, class R = T>
[[gnu::always_inline]] inline R halmo_gain_hp(const halmo_termes<R>& t, T c, T s, T k, T d) {
  return halmo_fini(halmo_positif(halmo_somme_hp<T, R>(t, c, s, k, d)));
}

// Whether a source may skip the finiteness test of its gains. With
// |x|, |y| <= max/2 (so that 2x and 2y are finite) and an offset o > 0 well
// above the underflow, |2x/(r^2 + o)| <= 1/sqrt(o) and |0.707/(r + o)| <=
// 0.707/o, up to a few roundings. A gain is at most 3 (1 + eps)^3
// max(1, dmax) times the largest term, since |c|, |s| <= 1 and k < 1; so
// when 4/sqrt(o) and 2/o (with room for those roundings) are below max/4
// over the largest distance, every gain is finite. An infinite distance
// bounds nothing.
template <class T>
inline bool halmo_coordonnee_bornee(T v) {
  return std::fabs(v) <= std::numeric_limits<T>::max() / T(2);
}

template <class T>
inline bool halmo_termes_bornes(T offset, T dmax) {
  if (!(offset >= T(1e-30))) return false;
  const T quart = std::numeric_limits<T>::max() / T(4);
  const T borne = dmax <= T(1) ? quart : quart / dmax;
  return T(4) / std::sqrt(offset) < borne && T(2) / offset < borne;
}

// Gains g[0..n-1] of a source at (x, y) on a ring given by the cosines,
// sines and distances of its loudspeakers.
template <class T, class R, class C, class D>
inline void halmo_gains(T x, T y, T offset, R k, int n, const C* cos_hp, const C* sin_hp,
                        const D* dist_hp, R* g) {
  const halmo_termes<R> t = halmo_encoder<T, R>(x, y, offset);
  for (int i = 0; i < n; ++i) g[i] = halmo_gain_hp<T, R>(t, T(cos_hp[i]), T(sin_hp[i]), T(k), T(dist_hp[i]));
}

// The glide rule of one gain and one sample, under the law's name.
inline constexpr auto& halmo_lisser = noyau::glisse::lisser;

// Angle of (px, py) at distance d, radians in [-pi, pi]; 0 at the centre. The
// cosine is clamped so that a distance rounded below |px| gives 0 or pi, not
// NaN.
template <class T>
inline T halmo_angle(T px, T py, T d) {
  if (d == T(0)) return T(0);
  T c = px / d;
  c = c > T(1) ? T(1) : (c < T(-1) ? T(-1) : c);
  const T teta = std::acos(c);
  return py < T(0) ? -teta : teta;
}

// Angle of loudspeaker i of n in the default ring, radians: loudspeaker 1
// at 90 + 180/n degrees, the others clockwise in steps of 360/n.
inline float halmo_angle_defaut(int i, int n) {
  return static_cast<float>(double(HALMO_PI) * (0.5 + double(1 - 2 * i) / double(n)));
}
