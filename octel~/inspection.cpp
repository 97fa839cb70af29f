// The object as numbers for tools: the private "inspect" method.
#include "kernel/inspection.h"
#include "octel~/loi.h"
#include "octel~/octel.h"

#include <cmath>

long octel_tilde_inspecter(t_octel_tilde* x, t_inspection* info) {
  if (!noyau::inspection_valide(info)) return 1;
  noyau::inspecter_source(x, info, OCTEL_NB_HP, OCTEL_NB_HP, x->z);
  info->offset = x->offset;
  info->height = 1;
  for (int k = 0; k < OCTEL_NB_HP; ++k) {
    // The corners at distance 1: azimuth from +x towards +y, elevation.
    const double teta = x->teta_hp[k], phi = x->phi_hp[k];
    info->speaker[k][0] = static_cast<float>(std::cos(teta) * std::cos(phi));
    info->speaker[k][1] = static_cast<float>(std::sin(teta) * std::cos(phi));
    info->speaker[k][2] = static_cast<float>(std::sin(phi));
  }
  return 0;
}
