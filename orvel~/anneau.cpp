// The loudspeaker ring of orvel~ (anneau.h) and the messages that move
// loudspeakers.
#include "orvel~/anneau.h"

#include "orvel~/orvel.h"

namespace {

// Console texts, as bytes in the family's character set (Mac Roman).
const orvel_textes_anneau TEXTES{
    "Le nombre de haut-parleurs doit \x90" "tre inf\x8E" "rieur \x88 %d, \n  et sup\x8E" "rieur \x88 3, ou \x8E" "gal.",
    "les membres de la liste doivent etre des nombres.",
    "les membres de la liste doivent \x90" "tre des nombres.",
};

}  // namespace

void orvel_tilde_anneau_defaut(t_orvel_tilde* x, int n) { orvel_anneau_defaut(x, n); }

void orvel_tilde_init_hp_mat(t_orvel_tilde* x) { orvel_init_hp_mat(x); }

// Sends the stored first coordinate back through its inlet method, x for cartesian and distance
// for polar, once the ring has been rebuilt.
void orvel_tilde_reappliquer(t_orvel_tilde* x) {
  orvel_tilde_recoit_x(x, x->type_repere == 1 ? x->x : x->dist);
}

void orvel_tilde_initialiser_nb_hp(t_orvel_tilde* x, t_atom_long n) {
  orvel_initialiser_nb_hp(x, n, TEXTES, orvel_tilde_reappliquer);
}

void orvel_tilde_teta_positionner_hp(t_orvel_tilde* x, t_symbol*, long argc, t_atom* argv) {
  orvel_teta_positionner_hp(x, argc, argv, TEXTES, orvel_tilde_reappliquer);
}

void orvel_tilde_xy_positionner_hp(t_orvel_tilde* x, t_symbol*, long argc, t_atom* argv) {
  orvel_xy_positionner_hp(x, argc, argv, TEXTES, orvel_tilde_reappliquer);
}

void orvel_tilde_dist_teta_positionner_hp(t_orvel_tilde* x, t_symbol*, long argc, t_atom* argv) {
  orvel_dist_teta_positionner_hp(x, argc, argv, TEXTES, orvel_tilde_reappliquer);
}
