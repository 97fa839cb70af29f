// The loudspeaker ring: default layout, loudspeaker count and the messages
// that place loudspeakers one by one.
#include "halmo~/halmo.h"
#include "kernel/atomics.h"
#include "kernel/registration.h"
#include "halmo~/loi.h"
#include "halmo~/placements.h"

#include <cmath>

namespace {

const char* const ERR_NOMBRE =
    "Le nombre de haut-parleurs doit etre inferieur a %d, \n  et superieur \x88 2, ou egal.";
const halmo_textes_placements TEXTES{"les membres de la liste doivent etre des nombres.",
                                     "les membres de la liste doivent \x90" "tre des nombres."};

// Loudspeaker k at angle teta (radians) and distance d, with the cosine and
// sine the audio thread reads.
void placer(t_halmo_tilde* x, int k, float teta, float d) {
  ecrire(x->teta_hp[k], teta);
  ecrire(x->dist_hp[k], d);
  ecrire(x->cos_hp[k], static_cast<float>(std::cos(static_cast<double>(teta))));
  ecrire(x->sin_hp[k], static_cast<float>(std::sin(static_cast<double>(teta))));
}

auto placer_dans(t_halmo_tilde* x) {
  return [x](int k, float teta, float d) { placer(x, k, teta, d); };
}

}  // namespace

// For n = 4 the angles are 135, 45, -45 and -135 degrees. n must not exceed nb_sorties, the length
// of cos_hp and sin_hp; nb_hp is left to the caller.
void halmo_tilde_anneau_defaut(t_halmo_tilde* x, int n) {
  for (int i = 0; i < n; ++i) placer(x, i, halmo_angle_defaut(i, n), 1.0f);
}

void halmo_tilde_initialiser_nb_hp(t_halmo_tilde* x, t_atom_long n) {
  if (n > x->nb_sorties || n < 2) {
    object_error(&x->entete.z_ob, ERR_NOMBRE, x->nb_sorties);
  } else {
    // The range test makes the narrowing to int exact. Positions are stored before the count that
    // uses them.
    halmo_tilde_anneau_defaut(x, static_cast<int>(n));
    ecrire(x->nb_hp, n);
  }
  halmo_tilde_reappliquer(x);
}

void halmo_tilde_teta_positionner_hp(t_halmo_tilde* x, t_symbol*, long argc, t_atom* argv) {
  if (halmo_teta_placements(&x->entete.z_ob, argc, argv, x->nb_hp, TEXTES, placer_dans(x))) halmo_tilde_reappliquer(x);
}

void halmo_tilde_dist_teta_positionner_hp(t_halmo_tilde* x, t_symbol*, long argc, t_atom* argv) {
  if (halmo_dist_teta_placements(
          &x->entete.z_ob, argc, argv, x->nb_hp, TEXTES, placer_dans(x), [x](int k) { return x->teta_hp[k]; },
          [x](int k) { return x->dist_hp[k]; }))
    halmo_tilde_reappliquer(x);
}

void halmo_tilde_xy_positionner_hp(t_halmo_tilde* x, t_symbol*, long argc, t_atom* argv) {
  if (halmo_xy_placements(&x->entete.z_ob, argc, argv, x->nb_hp, TEXTES, placer_dans(x))) halmo_tilde_reappliquer(x);
}
