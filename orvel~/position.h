// One source of the pairwise law: its position in both forms and its
// targets and steps, for every record that holds a source (the fields x, y,
// teta, dist, gain_courant, gain_cible and pas_gain of t_orvel_tilde). Each
// module compiles its own copy. Message thread; the current gains, which
// the audio thread writes, are read whole.
#pragma once

#include "kernel/atomics.h"
#include "orvel~/loi.h"

#include <cmath>
#include <cstdint>

namespace orvel_detail {

// Polar position to cartesian, cosine and sine in double.
template <class Source>
void vers_cartesien(Source& p) {
  p.x = static_cast<float>(p.dist * std::cos(static_cast<double>(p.teta)));
  p.y = static_cast<float>(p.dist * std::sin(static_cast<double>(p.teta)));
}

}  // namespace orvel_detail

// The first coordinate, v finite: cartesian (type 1) the new x, y kept;
// polar the new distance, the angle kept.
template <class Source>
void orvel_poser_x(Source& p, int32_t type, double v) {
  if (type == 1) {
    const float d = static_cast<float>(std::sqrt(v * v + static_cast<double>(p.y) * p.y));
    float teta = static_cast<float>(std::acos(v / d));
    if (p.y < 0.0f) teta = ORVEL_DEUX_PI - teta;
    p.x = static_cast<float>(v);
    p.dist = d;
    p.teta = teta;
  } else {
    p.dist = static_cast<float>(v);
    orvel_detail::vers_cartesien(p);
  }
}

// The second coordinate, v finite: cartesian the new y; polar the new
// angle in degrees.
template <class Source>
void orvel_poser_y(Source& p, int32_t type, double v) {
  if (type == 1) {
    const float d = static_cast<float>(std::sqrt(v * v + static_cast<double>(p.x) * p.x));
    float teta = std::acos(p.x / d);
    if (v < 0.0) teta = ORVEL_DEUX_PI - teta;
    p.y = static_cast<float>(v);
    p.dist = d;
    p.teta = teta;
  } else {
    p.teta = orvel_tilde_modulo(static_cast<float>(v)) * ORVEL_PI / 180.0f;
    orvel_detail::vers_cartesien(p);
  }
}

// The second member q of a list, stored before the first goes through
// orvel_poser_x: y when cartesian, the angle in degrees when polar.
template <class Source>
void orvel_poser_second(Source& p, int32_t type, float q) {
  if (type == 1)
    p.y = q;
  else
    p.teta = orvel_tilde_modulo(q) * ORVEL_PI / 180.0f;
}

// What a list's missing second member stands for: y, or the angle in
// degrees.
template <class Source>
float orvel_second_courant(const Source& p, int32_t type) {
  return type == 1 ? p.y : p.teta * 180.0f / ORVEL_PI;
}

// The polar form of the cartesian position, when the coordinates become
// polar; 0 at the centre.
template <class Source>
void orvel_vers_polaire(Source& p) {
  p.dist = static_cast<float>(std::sqrt(static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y));
  if (p.dist == 0.0f) {
    p.teta = 0.0f;
    return;
  }
  const float teta = std::acos(p.x / p.dist);
  p.teta = p.y < 0.0f ? ORVEL_DEUX_PI - teta : teta;
}

// Targets and steps for the stored position on the ring vue: the law once,
// then one glide step per active loudspeaker from wherever its current gain
// stands over nb_ech_interp samples; the loudspeakers from vue.n to
// nb_sorties aim at 0. The caller publishes them.
template <class Source>
void orvel_cibler(Source& p, const orvel_anneau_vue& vue, int nb_sorties, int32_t nb_ech_interp) {
  float d = p.dist, teta = p.teta;
  orvel_distance_positive(d, teta);
  float g[ORVEL_MAX_HP];
  orvel_gains(vue, p.x, p.y, d, teta, g);
  for (int k = vue.n; k < nb_sorties; ++k) ecrire(p.gain_cible[k], 0.0f);
  const float duree = static_cast<float>(nb_ech_interp);
  for (int k = 0; k < vue.n; ++k) {
    ecrire(p.gain_cible[k], g[k]);
    ecrire(p.pas_gain[k], (g[k] - lire(p.gain_courant[k])) / duree);
  }
}
