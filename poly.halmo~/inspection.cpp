// The object as numbers for tools: the private "inspect" method, one row
// per engine. Message thread; the current gains, written by the audio
// thread, and the mix, written by the dsp methods, are read whole.
#include "kernel/atomics.h"
#include "kernel/inspection.h"
#include "poly.halmo~/polyHalmo.h"

long polyHalmo_inspecter(t_polyHalmo* x, t_inspection* info) {
  if (!noyau::inspection_valide(info)) return 1;
  // The settings are every engine's; the first one's stand for all, as
  // in get_info.
  const kt_halmo* premier = x->sources[0];
  const int n = lire(premier->m_nbLoudSpeaker);
  info->coordinates = lire(premier->m_repereType);
  info->loudspeakers = n;
  info->outlets = x->nb_sorties;
  info->sources = x->nb_sources;
  info->interpolation = premier->m_interpSamples;
  info->muted = 0;  // no position signals
  info->disc_radius = 0.0f;
  info->offset = static_cast<float>(lire(premier->m_offset));
  info->mix = lire(x->gain_mix);
  info->numbered_sources = 1;
  info->height = 0;
  info->hp_argument = 2;
  info->sources_argument = 1;
  for (int k = 0; k < n; ++k) noyau::placer_hp_inspection(info, k, premier->m_hpR[k], premier->m_hpPhi[k]);
  for (int j = 0; j < x->nb_sources; ++j) {
    const kt_halmo* moteur = x->sources[j];
    info->source[j][0] = moteur->m_x;
    info->source[j][1] = moteur->m_y;
    info->source[j][2] = 0.0f;
    const int actifs = lire(moteur->m_nbLoudSpeaker);
    for (int k = 0; k < actifs && k < n; ++k) {
      info->target[j][k] = lire(moteur->m_gainTarget[k]);
      info->current[j][k] = lire(moteur->m_gain[k]);
    }
  }
  return 0;
}
