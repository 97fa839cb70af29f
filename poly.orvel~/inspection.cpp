// The object as numbers for tools: the private "inspect" method, one row
// per source. Message thread; the current gains, written by the audio
// thread, and the mix, written by the dsp methods, are read whole.
#include "kernel/atomics.h"
#include "kernel/inspection.h"
#include "poly.orvel~/polyOrvel.h"

long polyOrvel_inspecter(t_polyOrvel* x, t_inspection* info) {
  if (!noyau::inspection_valide(info)) return 1;
  const int n = x->nb_hp;
  info->coordinates = x->type_repere;
  info->loudspeakers = n;
  info->outlets = x->nb_sorties;
  info->sources = x->nb_sources;
  info->interpolation = x->nb_ech_interp;
  info->muted = 0;  // no position signals
  info->disc_radius = x->rayon_disque;
  info->offset = 0.0f;
  info->mix = lire(x->gain_mix);
  info->numbered_sources = 1;
  info->height = 0;
  info->hp_argument = 2;
  info->sources_argument = 1;
  for (int k = 0; k < n; ++k) {
    info->speaker[k][0] = x->x_hp[k];
    info->speaker[k][1] = x->y_hp[k];
    info->speaker[k][2] = 0.0f;
  }
  for (int j = 0; j < x->nb_sources; ++j) {
    const polyOrvel_source& p = x->sources[j];
    info->source[j][0] = p.x;
    info->source[j][1] = p.y;
    info->source[j][2] = 0.0f;
    for (int k = 0; k < n; ++k) {
      info->target[j][k] = lire(p.gain_cible[k]);
      info->current[j][k] = lire(p.gain_courant[k]);
    }
  }
  return 0;
}
