// The cube law, free of host types so that it can be tested alone: eight
// loudspeakers at the corners of a cube, an omnidirectional term and one
// directional term per axis, an offset that keeps every denominator positive.
#pragma once

#include "kernel/glide.h"
#include "kernel/table.h"
#include "octel~/voies.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

enum { OCTEL_NB_HP = 8 };

constexpr float Pi = 3.1415927f;           // every degree-radian conversion
constexpr float Phidefaut = 1.5708f;       // starting azimuth and zenith angle
constexpr float OFFSET = 0.3f;             // default spread offset
constexpr int DTIME = 10;                  // default interpolation time, ms
constexpr int T_COS = noyau::TAILLE_TABLE;        // cosine table size
constexpr int32_t MASQUE = noyau::MASQUE_TABLE;  // wraps table indices
constexpr float I360 = noyau::I360;              // 1/360, degrees to table steps with 4096
constexpr float OCTEL_K = 0.21298397f;     // sqrt(1/8) / 1.66: overall scale of eight loudspeakers
constexpr float OCTEL_ELEVATION = 0.6154797f;  // asin(1/sqrt(3)): corner elevation, radians

// K in the arithmetic of a path: single precision as stored, or computed
// afresh in double for the 64-bit signal path.
template <class T>
inline T octel_k() {
  if constexpr (sizeof(T) == sizeof(float)) return OCTEL_K;
  else return std::sqrt(1.0 / 8.0) / 1.66;
}

// Azimuth of loudspeaker i (0..7), radians from +x towards +y: 135, 45, -45
// and -135 degrees, the upper square above the lower one.
inline float octel_teta_hp(int i) {
  return (static_cast<float>(1 - 2 * (i % 4)) / 4.0f + 0.5f) * Pi;
}

// Elevation of loudspeaker i, radians: the lower square first.
inline float octel_phi_hp(int i) { return i < 4 ? -OCTEL_ELEVATION : OCTEL_ELEVATION; }

// Direction cosines of the eight loudspeakers, as the law reads them.
template <class D>
struct octel_directions {
  const D* cos_hp;
  const D* sin_hp;
  const D* cos_phi_hp;
  const D* sin_phi_hp;
};

// Gains of a source at (px, py, pz):
//   g_i = K max(0, W + X cos t_i cos p_i + Y sin t_i cos p_i + Z sin p_i)
// with X = 2x/(r^2 + offset), likewise Y and Z, W = 0.707/(r + offset).
// T is the arithmetic, Q the precision r^2, X, Y, Z, W and each gain are
// rounded to; r is single precision on every path. T and Q are float or
// double for one source, or (both the same) a vector of them for one
// source per lane (voies.h). The offset must be positive.
template <class Q>
struct octel_termes {
  Q X, Y, Z, W;
};

// r^2 of a source, rounded to Q.
template <class T, class Q>
NOYAU_EN_LIGNE Q octel_r2(T px, T py, T pz) {
  return static_cast<Q>(px * px + py * py + pz * pz);
}

// True (per lane) when r^2 stays within Q's range: r2 - r2 is 0 exactly
// when r2 is finite.
template <class Q>
NOYAU_EN_LIGNE auto octel_proche(Q r2) {
  return r2 - r2 == Q{};
}

// The terms of a source whose r^2, r2, is finite; o is the offset.
template <class T, class Q>
NOYAU_EN_LIGNE octel_termes<Q> octel_termes_de(T px, T py, T pz, Q r2, Q o) {
  const Q den = r2 + o;
  const Q W = octel_quotient_double<Q>(0.707, octel_simple<Q>(octel_racine(static_cast<T>(r2))) + o);
  return {static_cast<Q>(2 * px / static_cast<T>(den)), static_cast<Q>(2 * py / static_cast<T>(den)),
          static_cast<Q>(2 * pz / static_cast<T>(den)), W};
}

// The terms of any source. One so far that r^2 leaves Q's range is silent,
// where the quotients would otherwise turn into inf/inf: its terms are all
// +0. Proches: the caller knows every r^2 to be finite.
template <class T, class Q, bool Proches = false>
NOYAU_EN_LIGNE octel_termes<Q> octel_encoder(T px, T py, T pz, Q o) {
  const Q r2 = octel_r2<T, Q>(px, py, pz);
  const octel_termes<Q> t = octel_termes_de<T, Q>(px, py, pz, r2, o);
  if constexpr (Proches) {
    return t;
  } else {
    const auto proche = octel_proche(r2);
    const Q zero{};
    return {octel_choisir(proche, t.X, zero), octel_choisir(proche, t.Y, zero), octel_choisir(proche, t.Z, zero),
            octel_choisir(proche, t.W, zero)};
  }
}

// A loudspeaker's sum, W first and then its directional products in the
// order the law adds them.
template <class T>
NOYAU_EN_LIGNE T octel_somme_hp(T w, T x, T y, T z) {
  return ((w + x) + y) + z;
}

// A loudspeaker's gain from its sum, never negative.
template <class T, class Q>
NOYAU_EN_LIGNE Q octel_gain_de(T k, T somme) {
  return octel_positif(static_cast<Q>(k * somme));
}

// One loudspeaker's gain from the terms and its direction: c = cos t,
// s = sin t, cp = cos p, sp = sin p. Terms of 0 give +0.
template <class T, class Q>
NOYAU_EN_LIGNE Q octel_gain_hp(const octel_termes<Q>& t, T k, T c, T s, T cp, T sp) {
  return octel_gain_de<T, Q>(k, octel_somme_hp(T(t.W), T(t.X) * c * cp, T(t.Y) * s * cp, T(t.Z) * sp));
}

template <class T, class Q, class D>
inline void octel_gains(T px, T py, T pz, float offset, T k, const octel_directions<D>& dir, Q* g) {
  const octel_termes<Q> t = octel_encoder<T, Q>(px, py, pz, static_cast<Q>(offset));
  for (int i = OCTEL_NB_HP - 1; i >= 0; --i)
    g[i] = octel_gain_hp<T, Q>(t, k, static_cast<T>(dir.cos_hp[i]), static_cast<T>(dir.sin_hp[i]),
                               static_cast<T>(dir.cos_phi_hp[i]), static_cast<T>(dir.sin_phi_hp[i]));
}

// The glide rule of one gain and one sample, under the law's name.
inline constexpr auto& octel_lisser = noyau::glisse::lisser;

// Degrees to radians as d * Pi / 180 in T's arithmetic, single precision
// result. A float so large that d * Pi overflows is converted in double, so
// that every finite angle gives a finite one.
template <class T>
inline float octel_radians(T d) {
  const float r = static_cast<float>(d * static_cast<T>(Pi) / static_cast<T>(180));
  if (std::isfinite(r) || !std::isfinite(d)) return r;
  return static_cast<float>(static_cast<double>(d) * static_cast<double>(Pi) / 180.0);
}

// Radians to degrees as r * 180 / Pi, single precision, kept within float
// range for the same reason.
inline float octel_degres(float r) {
  const float d = r * 180.0f / Pi;
  if (std::isfinite(d) || !std::isfinite(r)) return d;
  const double e = static_cast<double>(r) * 180.0 / static_cast<double>(Pi);
  return static_cast<float>(std::clamp(e, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

// Cosine table entry k = cos(2 k Pi / 4096), single precision.
inline void octel_remplir_table_cos(float* table) {
  for (int k = 0; k < T_COS; ++k)
    table[k] = std::cos((static_cast<float>(2 * k) * Pi) * (1.0f / static_cast<float>(T_COS)));
}

// The table steps of the complement of a zenith angle c in degrees, whose
// cosine is the angle's sine.
template <class T>
inline T octel_produit_zenith(T c) {
  return T(noyau::TAILLE_TABLE / 4) - noyau::produit_table(c);
}

// A position from the distance a, the height c (polar only) and the table
// entries of its angles: ti, ti2 the azimuth's cosine and sine, tj, tj2 the
// zenith angle's sine and cosine (spherical only).
template <class T>
inline void octel_depuis_table(int type, T a, T c, float ti, float ti2, float tj, float tj2, T& px, T& py, T& pz) {
  if (type == 0) {
    px = a * T(ti);
    py = a * T(ti2);
    pz = c;
    return;
  }
  px = a * T(ti) * T(tj);
  py = a * T(ti2) * T(tj);
  pz = a * T(tj2);
}

// A sample's position from the raw values of the three position inlets,
// angles in degrees read through the cosine table (360/4096 of a degree).
// type: 1 cartesian (a, b, c = x, y, z), 0 polar (distance, azimuth,
// height), 2 spherical (distance, azimuth, angle from the zenith).
template <class T>
inline void octel_convertir(int type, T a, T b, T c, const float* table, T& px, T& py, T& pz) {
  if (type != 0 && type != 2) {
    px = a;
    py = b;
    pz = c;
    return;
  }
  const int32_t i = noyau::indice_table(noyau::produit_table(b));
  int32_t j = 0;
  if (type == 2) j = noyau::indice_table(octel_produit_zenith(c));
  octel_depuis_table(type, a, c, table[i], table[noyau::indice_sinus(i)], table[j], table[noyau::indice_sinus(j)], px,
                     py, pz);
}
