// The object as numbers for tools: the private "inspect" method. Message
// thread; the current gains, written by the audio thread, are read whole.
#include "kernel/atomics.h"
#include "octel~/loi.h"
#include "octel~/octel.h"

#include <cmath>

long octel_tilde_inspecter(t_octel_tilde* x, t_inspection* info) {
  if (info->size < static_cast<int32_t>(sizeof(t_inspection))) return 1;
  info->coordinates = x->type_repere;
  info->loudspeakers = OCTEL_NB_HP;
  info->outlets = OCTEL_NB_HP;
  info->sources = 1;
  info->interpolation = x->nb_ech_interp;
  info->muted = lire(x->entrees_muettes);
  info->disc_radius = 0.0f;
  info->offset = x->offset;
  info->mix = 1.0;
  for (int k = 0; k < OCTEL_NB_HP; ++k) {
    // The corners at distance 1: azimuth from +x towards +y, elevation.
    const double teta = x->teta_hp[k], phi = x->phi_hp[k];
    info->speaker[k][0] = static_cast<float>(std::cos(teta) * std::cos(phi));
    info->speaker[k][1] = static_cast<float>(std::sin(teta) * std::cos(phi));
    info->speaker[k][2] = static_cast<float>(std::sin(phi));
    info->target[0][k] = lire(x->gain_cible[k]);
    info->current[0][k] = lire(x->gain_courant[k]);
  }
  info->source[0][0] = x->x;
  info->source[0][1] = x->y;
  info->source[0][2] = x->z;
  return 0;
}
