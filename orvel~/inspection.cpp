// The object as numbers for tools: the private "inspect" method.
#include "kernel/inspection.h"
#include "orvel~/orvel.h"

long orvel_tilde_inspecter(t_orvel_tilde* x, t_inspection* info) {
  if (!noyau::inspection_valide(info)) return 1;
  noyau::inspecter_source(x, info, x->nb_hp, x->nb_sorties);
  info->disc_radius = x->rayon_disque;
  info->hp_argument = 1;
  for (int k = 0; k < x->nb_hp; ++k) {
    info->speaker[k][0] = x->x_hp[k];
    info->speaker[k][1] = x->y_hp[k];
    info->speaker[k][2] = 0.0f;
  }
  return 0;
}
