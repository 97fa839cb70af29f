// The loudspeaker ring: default layout, loudspeaker count and the messages
// that place loudspeakers one by one.
#include "halmo~/halmo.h"
#include "kernel/atomics.h"
#include "kernel/registration.h"
#include "halmo~/loi.h"

#include <cmath>

namespace {

// Places the loudspeakers of the ring, either evenly for a given count or from lists of angles, of
// distances and angles, or of x and y pairs. Each route ends in placer, which stores angle,
// distance, cosine and sine together so that they agree. The message handlers then apply the
// source again, because its gain targets were worked out for the earlier ring.
const char* const ERR_NOMBRE =
    "Le nombre de haut-parleurs doit etre inferieur a %d, \n  et superieur \x88 2, ou egal.";
const char* const ERR_MEMBRES = "les membres de la liste doivent etre des nombres.";
const char* const ERR_MEMBRES_ACCENT = "les membres de la liste doivent \x90" "tre des nombres.";
const char* const ERR_HP_NON_FINI = "les positions des haut-parleurs doivent etre des nombres finis.";

// Any type but A_LONG is read as a float, so symbols must be turned away before this call.
double valeur(const t_atom& a) {
  return a.a_type == A_LONG ? static_cast<double>(a.a_w.w_long) : static_cast<double>(a.a_w.w_float);
}

// The result is not wrapped: 450 degrees gives about 7.854, not 1.571.
float radians(double degres) { return static_cast<float>(degres * static_cast<double>(HALMO_PI) / 180.0); }

// Loudspeaker k at angle teta (radians) and distance d, with the cosine and
// sine the audio thread reads.
void placer(t_halmo_tilde* x, int k, float teta, float d) {
  ecrire(x->teta_hp[k], teta);
  ecrire(x->dist_hp[k], d);
  ecrire(x->cos_hp[k], static_cast<float>(std::cos(static_cast<double>(teta))));
  ecrire(x->sin_hp[k], static_cast<float>(std::sin(static_cast<double>(teta))));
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
  // An angle given alone also resets the loudspeaker's distance to 1.
  const bool lue = noyau::parcourir_placements(
      &x->entete.z_ob, argc, argv, x->nb_hp, 1, {ERR_MEMBRES, ERR_MEMBRES}, ERR_HP_NON_FINI,
      [x](int k, const t_atom* a, int) { placer(x, k, radians(valeur(a[0])), 1.0f); });
  if (lue) halmo_tilde_reappliquer(x);
}

void halmo_tilde_dist_teta_positionner_hp(t_halmo_tilde* x, t_symbol*, long argc, t_atom* argv) {
  // Read number by number: a distance is placed before its angle is read.
  const bool lue = noyau::parcourir_placements(&x->entete.z_ob, argc, argv, 2L * x->nb_hp, 1,
                                          {ERR_MEMBRES_ACCENT, ERR_MEMBRES_ACCENT}, ERR_HP_NON_FINI,
                                          [x](int i, const t_atom* a, int) {
                                            // The list 2 90 3 puts loudspeaker 0 at distance 2 and
                                            // 90 degrees, then gives loudspeaker 1 distance 3 and
                                            // keeps its angle.
                                            const int k = i / 2;
                                            if (i % 2 == 0)
                                              placer(x, k, x->teta_hp[k], static_cast<float>(valeur(a[0])));
                                            else
                                              placer(x, k, radians(valeur(a[0])), x->dist_hp[k]);
                                          });
  if (lue) halmo_tilde_reappliquer(x);
}

void halmo_tilde_xy_positionner_hp(t_halmo_tilde* x, t_symbol*, long argc, t_atom* argv) {
  float py = 0.0f;  // a missing ordinate repeats the previous pair's
  const bool lue = noyau::parcourir_placements(
      &x->entete.z_ob, argc, argv, x->nb_hp, 2, {ERR_MEMBRES_ACCENT, ERR_MEMBRES_ACCENT}, ERR_HP_NON_FINI,
      [x, &py](int k, const t_atom* a, int n) {
        const float px = static_cast<float>(valeur(a[0]));
        if (n > 1) py = static_cast<float>(valeur(a[1]));
        const float d = std::sqrt(px * px + py * py);
        // The pair 3 4 gives d = 5 and an angle of about 0.927; with -4 the angle is negated. The
        // centre gives distance 0, hence a gain of 0.
        const float teta = static_cast<float>(halmo_angle(static_cast<double>(px), static_cast<double>(py),
                                                          static_cast<double>(d)));
        placer(x, k, teta, d);
      });
  if (lue) halmo_tilde_reappliquer(x);
}
