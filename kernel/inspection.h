// The part of the private "inspect" method that the single-source classes
// fill alike. Message thread; the current gains, written by the audio
// thread, are read whole.
#pragma once

#include "host/host.h"
#include "kernel/atomics.h"

#include <cmath>
#include <cstdint>

namespace noyau {

// False when the caller's record is smaller than the one this module
// fills: nothing is written then.
inline bool inspection_valide(const t_inspection* info) {
  return info->size >= static_cast<int32_t>(sizeof(t_inspection));
}

// The head of an object with one source: its coordinate type, nb_hp
// active loudspeakers of nb_sorties outlets, the glide length, whether the
// position signals count, each loudspeaker's target and current gain and
// the source at (x, y, z). No disc, no offset, mixed at 1: the class sets
// its own after. The loudspeakers' places are the class's to fill.
template <class Objet>
void inspecter_source(const Objet* x, t_inspection* info, int nb_hp, int nb_sorties, float z = 0.0f) {
  info->coordinates = x->type_repere;
  info->loudspeakers = nb_hp;
  info->outlets = nb_sorties;
  info->sources = 1;
  info->interpolation = x->nb_ech_interp;
  info->muted = lire(x->entrees_muettes);
  info->disc_radius = 0.0f;
  info->offset = 0.0f;
  info->mix = 1.0;
  for (int k = 0; k < nb_hp; ++k) {
    info->target[0][k] = lire(x->gain_cible[k]);
    info->current[0][k] = lire(x->gain_courant[k]);
  }
  info->source[0][0] = x->x;
  info->source[0][1] = x->y;
  info->source[0][2] = z;
  info->numbered_sources = 0;
  info->height = 0;
  info->hp_argument = 0;
  info->sources_argument = 0;
}

// Loudspeaker k on the horizontal plane at distance d along azimuth teta,
// as get_info places it: in double, then single precision.
inline void placer_hp_inspection(t_inspection* info, int k, double d, double teta) {
  info->speaker[k][0] = static_cast<float>(d * std::cos(teta));
  info->speaker[k][1] = static_cast<float>(d * std::sin(teta));
  info->speaker[k][2] = 0.0f;
}

}  // namespace noyau
