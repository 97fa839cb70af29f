// The loudspeaker ring: default layout, loudspeaker count and the messages
// that place loudspeakers one by one.
#include "halmo~/halmo.h"
#include "kernel/atomics.h"
#include "halmo~/loi.h"

#include <cmath>

namespace {

const char* const ERR_NOMBRE =
    "Le nombre de haut-parleurs doit etre inferieur a %d, \n  et superieur \x88 2, ou egal.";
const char* const ERR_MEMBRES = "les membres de la liste doivent etre des nombres.";
const char* const ERR_MEMBRES_ACCENT = "les membres de la liste doivent \x90" "tre des nombres.";
const char* const ERR_HP_NON_FINI = "les positions des haut-parleurs doivent etre des nombres finis.";

bool est_nombre(const t_atom& a) { return a.a_type == A_LONG || a.a_type == A_FLOAT; }
double valeur(const t_atom& a) {
  return a.a_type == A_LONG ? static_cast<double>(a.a_w.w_long) : static_cast<double>(a.a_w.w_float);
}

float radians(double degres) { return static_cast<float>(degres * static_cast<double>(HALMO_PI) / 180.0); }

// A placement list is refused whole when a number that the message would
// read is not finite; reading stops at the first symbol.
bool liste_finie(t_halmo_tilde* x, long lus, const t_atom* argv) {
  for (long i = 0; i < lus && est_nombre(argv[i]); ++i)
    if (!std::isfinite(static_cast<float>(valeur(argv[i])))) {
      object_error(&x->entete.z_ob, ERR_HP_NON_FINI);
      return false;
    }
  return true;
}

// Loudspeaker k at angle teta (radians) and distance d, with the cosine and
// sine the audio thread reads.
void placer(t_halmo_tilde* x, int k, float teta, float d) {
  ecrire(x->teta_hp[k], teta);
  ecrire(x->dist_hp[k], d);
  ecrire(x->cos_hp[k], static_cast<float>(std::cos(static_cast<double>(teta))));
  ecrire(x->sin_hp[k], static_cast<float>(std::sin(static_cast<double>(teta))));
}

}  // namespace

void halmo_tilde_anneau_defaut(t_halmo_tilde* x, int n) {
  for (int i = 0; i < n; ++i) placer(x, i, halmo_angle_defaut(i, n), 1.0f);
}

void halmo_tilde_initialiser_nb_hp(t_halmo_tilde* x, t_atom_long n) {
  if (n > x->nb_sorties || n < 2) {
    object_error(&x->entete.z_ob, ERR_NOMBRE, x->nb_sorties);
  } else {
    halmo_tilde_anneau_defaut(x, static_cast<int>(n));
    ecrire(x->nb_hp, n);
  }
  halmo_tilde_reappliquer(x);
}

void halmo_tilde_teta_positionner_hp(t_halmo_tilde* x, t_symbol*, long argc, t_atom* argv) {
  const long lus = argc < x->nb_hp ? argc : x->nb_hp;
  if (!liste_finie(x, lus, argv)) return;
  for (long i = 0; i < lus; ++i) {
    if (!est_nombre(argv[i])) {
      object_error(&x->entete.z_ob, ERR_MEMBRES);
      return;
    }
    placer(x, static_cast<int>(i), radians(valeur(argv[i])), 1.0f);
  }
  halmo_tilde_reappliquer(x);
}

void halmo_tilde_dist_teta_positionner_hp(t_halmo_tilde* x, t_symbol*, long argc, t_atom* argv) {
  const long lus = argc < 2L * x->nb_hp ? argc : 2L * x->nb_hp;
  if (!liste_finie(x, lus, argv)) return;
  for (long i = 0; 2 * i < lus; ++i) {
    const int k = static_cast<int>(i);
    if (!est_nombre(argv[2 * i])) {
      object_error(&x->entete.z_ob, ERR_MEMBRES_ACCENT);
      return;
    }
    placer(x, k, x->teta_hp[k], static_cast<float>(valeur(argv[2 * i])));
    if (2 * i + 1 < lus) {
      if (!est_nombre(argv[2 * i + 1])) {
        object_error(&x->entete.z_ob, ERR_MEMBRES_ACCENT);
        return;
      }
      placer(x, k, radians(valeur(argv[2 * i + 1])), x->dist_hp[k]);
    }
  }
  halmo_tilde_reappliquer(x);
}

void halmo_tilde_xy_positionner_hp(t_halmo_tilde* x, t_symbol*, long argc, t_atom* argv) {
  const long lus = argc < 2L * x->nb_hp ? argc : 2L * x->nb_hp;
  if (!liste_finie(x, lus, argv)) return;
  float py = 0.0f;  // a missing ordinate repeats the previous pair's
  for (long i = 0; 2 * i < lus; ++i) {
    if (!est_nombre(argv[2 * i])) {
      object_error(&x->entete.z_ob, ERR_MEMBRES_ACCENT);
      return;
    }
    const float px = static_cast<float>(valeur(argv[2 * i]));
    if (2 * i + 1 < lus) {
      if (!est_nombre(argv[2 * i + 1])) {
        object_error(&x->entete.z_ob, ERR_MEMBRES_ACCENT);
        return;
      }
      py = static_cast<float>(valeur(argv[2 * i + 1]));
    }
    const float d = std::sqrt(px * px + py * py);
    const float teta = static_cast<float>(halmo_angle(static_cast<double>(px), static_cast<double>(py),
                                                      static_cast<double>(d)));
    placer(x, static_cast<int>(i), teta, d);
  }
  halmo_tilde_reappliquer(x);
}
