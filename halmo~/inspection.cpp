// The object as numbers for tools: the private "inspect" method.
#include "halmo~/halmo.h"
#include "kernel/inspection.h"

long halmo_tilde_inspecter(t_halmo_tilde* x, t_inspection* info) {
  if (!noyau::inspection_valide(info)) return 1;
  noyau::inspecter_source(x, info, x->nb_hp, x->nb_sorties);
  info->hp_argument = 1;
  info->offset = x->offset;
  // The distance is a gain factor, and get_info places it along the angle.
  for (int k = 0; k < x->nb_hp; ++k) noyau::placer_hp_inspection(info, k, x->dist_hp[k], x->teta_hp[k]);
  return 0;
}
