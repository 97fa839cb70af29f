// The object as numbers for tools: the private "inspect" method. Message
// thread; the current gains, written by the audio thread, are read whole.
#include "halmo~/halmo.h"
#include "kernel/atomics.h"

#include <cmath>

long halmo_tilde_inspecter(t_halmo_tilde* x, t_inspection* info) {
  if (info->size < static_cast<int32_t>(sizeof(t_inspection))) return 1;
  info->coordinates = x->type_repere;
  info->loudspeakers = x->nb_hp;
  info->outlets = x->nb_sorties;
  info->sources = 1;
  info->interpolation = x->nb_ech_interp;
  info->muted = lire(x->entrees_muettes);
  info->disc_radius = 0.0f;
  info->offset = x->offset;
  info->mix = 1.0;
  for (int k = 0; k < x->nb_hp; ++k) {
    // As get_info places it: the distance along the angle, in double.
    const double d = x->dist_hp[k], teta = x->teta_hp[k];
    info->speaker[k][0] = static_cast<float>(d * std::cos(teta));
    info->speaker[k][1] = static_cast<float>(d * std::sin(teta));
    info->speaker[k][2] = 0.0f;
    info->target[0][k] = lire(x->gain_cible[k]);
    info->current[0][k] = lire(x->gain_courant[k]);
  }
  info->source[0][0] = x->x;
  info->source[0][1] = x->y;
  info->source[0][2] = 0.0f;
  return 0;
}
