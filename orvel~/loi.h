// The pair gain law, free of host types so that it can be tested alone.
// T is float for control-rate targets and the 32-bit audio path, double for
// the 64-bit audio path; ring data is single precision in both.
#pragma once

#include "kernel/glide.h"
#include "kernel/table.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

enum { ORVEL_MAX_HP = 64, ORVEL_TAILLE_TABLE = noyau::TAILLE_TABLE };

constexpr float ORVEL_PI = 3.1415927f;
constexpr float ORVEL_DEUX_PI = 6.2831855f;

// Degrees reduced into [0, 360) as repeated steps of 360 would reduce them,
// single precision; NaN stays NaN and an infinity gives NaN.
inline float orvel_tilde_modulo(float a) {
  if (a >= 0.0f && a < 360.0f) return a;
  if (!std::isfinite(a)) return std::isnan(a) ? a : NAN;
  // Below 2^24 every step of 360 is exact, so the remainder equals what
  // stepping would give; the last addition of a negative value rounds once,
  // and may round up to 360.
  float r = std::fmod(a, 360.0f);
  if (a < 0.0f) r = (r == 0.0f) ? 0.0f : r + 360.0f;
  return r >= 360.0f ? r - 360.0f : r;
}

// A read-only view of the ring: angles, order, pair matrices, distances and
// disc gains of the first n loudspeakers.
struct orvel_anneau_vue {
  const float* teta_hp;
  const int32_t* ordre_hp;
  const float (*mat_hp)[4];
  const float* dist_hp;
  const float* gain_disque;
  int n;
  float rayon;  // central disc radius R
};

// Pair i framing angle theta: the first i < n-1 with
// teta[ordre[i]] <= theta < teta[ordre[i+1]], else the wrap-around pair n-1
// (also for a NaN angle).
template <class T>
inline int orvel_paire(const float* teta_hp, const int32_t* ordre_hp, int n, T theta) {
  for (int i = 0; i < n - 1; ++i)
    if (T(teta_hp[ordre_hp[i]]) <= theta && theta < T(teta_hp[ordre_hp[i + 1]])) return i;
  return n - 1;
}

// Corrects a negative distance: the opposite direction at |d|.
template <class T>
inline void orvel_distance_positive(T& d, T& theta) {
  if (d < 0) {
    d = -d;
    theta = theta < T(ORVEL_PI) ? theta + T(ORVEL_PI) : theta - T(ORVEL_PI);
  }
}

// The law for one position, in the form of the two loudspeakers a and b of
// the framing pair with their gains ga and gb, and, inside the disc, the
// weight poids of the disc gains: loudspeaker k's gain is ga for a, gb for
// b, else 0, plus poids * gain_disque[k] when dedans.
template <class T>
struct orvel_paire_gains {
  int a, b;
  T ga, gb, poids;
  bool dedans;
};

// a when oui, else b, chosen by the bits: both are computed, and no
// arithmetic sits in a branch, so that a loop of the law becomes vectors.
template <class T>
inline T orvel_choisir(bool oui, T a, T b) {
  using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  const U m = U(0) - U(oui);
  return std::bit_cast<T>((std::bit_cast<U>(a) & m) | (std::bit_cast<U>(b) & ~m));
}

// Of a source at (px, py), at distance d >= 0, in the pair whose inverse
// matrix is m0..m3 and whose loudspeakers lie at distances da and db: the
// pair's gains, normalised to summed squares 1/2 and scaled by each
// loudspeaker's distance, fall as 1/d outside the disc of radius rayon;
// inside it they fade as d/R^2 while the disc gains fade in as 1 - d/R. A
// pair gain that overflows (a far loudspeaker, a tiny radius) is silenced
// rather than let a NaN or an infinity through. Sets ga, gb, poids and
// dedans of p.
template <class T>
inline void orvel_loi_gains(orvel_paire_gains<T>& p, T px, T py, T d, T m0, T m1, T m2, T m3, T da, T db,
                            float rayon) {
  const T g1 = px * m0 + py * m1;
  const T g2 = px * m2 + py * m3;
  const T s = g1 * g1 + g2 * g2;
  const T norme = orvel_choisir(double(s) <= 1e-6, T(0), T(1) / std::sqrt(T(2) * s));
  const T r = T(rayon);
  const T r2 = T(rayon * rayon);
  const bool dehors = d > r;
  // Outside g * norme * dist / d, inside g * norme * dist * d / R^2: one
  // division either way, of the chosen numerator by the chosen divisor.
  const T diviseur = orvel_choisir(dehors, d, r2);
  const T na = g1 * norme * da, nb = g2 * norme * db;
  const T ga = orvel_choisir(dehors, na, na * d) / diviseur;
  const T gb = orvel_choisir(dehors, nb, nb * d) / diviseur;
  p.ga = std::isfinite(ga) ? ga : T(0);
  p.gb = std::isfinite(gb) ? gb : T(0);
  p.dedans = !dehors;
  p.poids = orvel_choisir(dehors, T(0), T(1) - d / r);
}

// The law at the framing pair i, as orvel_paire finds it; orvel_loi finds
// the pair of angle theta first.
template <class T>
inline orvel_paire_gains<T> orvel_loi_paire(const orvel_anneau_vue& v, int i, T px, T py, T d) {
  orvel_paire_gains<T> p;
  p.a = v.ordre_hp[i];
  p.b = v.ordre_hp[(i + 1) % v.n];
  const float* m = v.mat_hp[i];
  orvel_loi_gains(p, px, py, d, T(m[0]), T(m[1]), T(m[2]), T(m[3]), T(v.dist_hp[p.a]), T(v.dist_hp[p.b]), v.rayon);
  return p;
}

template <class T>
inline orvel_paire_gains<T> orvel_loi(const orvel_anneau_vue& v, T px, T py, T d, T theta) {
  return orvel_loi_paire(v, orvel_paire(v.teta_hp, v.ordre_hp, v.n, theta), px, py, d);
}

// Gains g[0..n-1] of that source, one per loudspeaker.
template <class T>
inline void orvel_gains(const orvel_anneau_vue& v, T px, T py, T d, T theta, T* g) {
  const orvel_paire_gains<T> p = orvel_loi(v, px, py, d, theta);
  for (int k = 0; k < v.n; ++k) g[k] = 0;
  g[p.a] = p.ga;
  g[p.b] = p.gb;
  if (p.dedans)
    for (int k = 0; k < v.n; ++k) g[k] += p.poids * T(v.gain_disque[k]);
}

// The glide rule of one gain and one sample, under the law's name.
inline constexpr auto& orvel_lisser = noyau::glisse::lisser;
