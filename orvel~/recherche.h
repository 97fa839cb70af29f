// The framing pair found fast, with the answer of orvel_paire (loi.h) to the
// bit: the ring's angles in pair order are bisected when they do not
// decrease, and in cartesian mode an approximate angle stands for the arc
// cosine wherever it cannot fall on the other side of a loudspeaker.
#pragma once

#include "orvel~/loi.h"

#include <algorithm>
#include <cmath>

// How far the approximate angle may be from the exact one, radians. The
// approximation is within 3e-9 of the exact arc cosine and the single
// precision one within 1e-6 of it: the margin leaves room for both.
constexpr double ORVEL_MARGE = 1e-4;

// True when the angles s[0..n) do not decrease (a NaN breaks the order).
inline bool orvel_croissant(const double* s, int n) {
  for (int i = 0; i + 1 < n; ++i)
    if (!(s[i] <= s[i + 1])) return false;
  return true;
}

// orvel_paire on non-decreasing angles s: the first i < n-1 with
// s[i] <= theta < s[i+1] is then the last angle not above theta, when
// s[0] <= theta < s[n-1]; else the wrap-around pair (and for a NaN). The
// pair i of the previous sample is tried before the bisection.
inline int orvel_paire_triee(const double* s, int n, double theta, int i) {
  if (!(s[0] <= theta && theta < s[n - 1])) return n - 1;
  if (i < n - 1 && s[i] <= theta && theta < s[i + 1]) return i;
  return static_cast<int>(std::upper_bound(s, s + n, theta) - s) - 1;
}

// True when every angle within marge of t has pair i on the non-decreasing
// angles s (with no margin: when t has pair i); false for a NaN.
inline bool orvel_paire_sure(const double* s, int n, int i, double t, double marge = ORVEL_MARGE) {
  if (i < n - 1) return s[i] <= t - marge && t + marge < s[i + 1];
  return t + marge < s[0] || t - marge >= s[n - 1];
}

// Arc cosine of c within 3e-9 for |c| <= 1, NaN beyond; without a branch,
// so that a loop of it becomes vectors. The arc sine series to the power 21
// serves on [0, 1/2], where its remainder is below 1.2e-9, and
// acos(|c|) = 2 asin(sqrt((1 - |c|) / 2)) above 1/2.
inline double orvel_acos_approche(double c) {
  constexpr double PI = 3.141592653589793;
  const double a = std::fabs(c);
  // sqrt((1 - a) / 2) is below a exactly when a > 1/2: choosing the smaller
  // one keeps the root out of a branch (NaN beyond 1).
  const double racine = std::sqrt((1.0 - a) * 0.5);
  const bool haut = !(a < racine);
  const double z = haut ? racine : a;
  const double z2 = z * z;
  double p = 46189.0 / 5505024.0;
  p = p * z2 + 12155.0 / 1245184.0;
  p = p * z2 + 6435.0 / 557056.0;
  p = p * z2 + 143.0 / 10240.0;
  p = p * z2 + 231.0 / 13312.0;
  p = p * z2 + 63.0 / 2816.0;
  p = p * z2 + 35.0 / 1152.0;
  p = p * z2 + 5.0 / 112.0;
  p = p * z2 + 3.0 / 40.0;
  p = p * z2 + 1.0 / 6.0;
  const double asin_z = z + z * z2 * p;
  // The choices pick constants, not results, so that no arithmetic sits in
  // a branch: 2 asin_z or pi/2 - asin_z, then pi - acos_a for c < 0.
  const double acos_a = (haut ? 0.0 : PI / 2) + (haut ? 2.0 : -1.0) * asin_z;
  return (c < 0 ? PI : 0.0) + (c < 0 ? -1.0 : 1.0) * acos_a;
}

// The approximate angle of a direction of cosine c, in [0, 2pi) as the
// exact one: 2pi - acos(c) below the x axis (bas, y < 0).
inline double orvel_angle_approche(double c, bool bas) {
  return (bas ? double(ORVEL_DEUX_PI) : 0.0) + (bas ? -1.0 : 1.0) * orvel_acos_approche(c);
}
