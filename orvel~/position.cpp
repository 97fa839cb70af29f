// The source position and the control-rate targets.
#include "kernel/atomics.h"
#include "kernel/registration.h"
#include "orvel~/loi.h"
#include "orvel~/orvel.h"

#include <cmath>

namespace {

// Turns position messages into gain targets for the audio thread's glide. The record holds the
// position in both cartesian and polar form: the setters store the coordinate received, derive the
// other form from it, then call cibler, which evaluates the law and publishes. A list or a new
// disc radius ends in the same path through orvel_tilde_recoit_x.
const char* const ERR_RAYON = "pas de rayon nul ou negatif.";
const char* const ERR_RAYON_NON_FINI = "le rayon doit etre un nombre fini.";

// Targets and steps for the stored position: the law once, then one glide
// step per loudspeaker from wherever its current gain stands.
void cibler(t_orvel_tilde* x) {
  const orvel_anneau_vue vue{x->teta_hp, x->ordre_hp, x->mat_hp, x->dist_hp,
                             x->gain_disque, x->nb_hp, x->rayon_disque};
  // Local copies, so the stored distance keeps its sign: -2 at 0.5 rad is evaluated as 2 at 3.6416
  // rad.
  float d = x->dist, teta = x->teta;
  orvel_distance_positive(d, teta);
  float g[ORVEL_MAX_HP];
  orvel_gains(vue, x->x, x->y, d, teta, g);
  // orvel_gains fills only the first nb_hp entries of g, so the remaining outlets get their zero
  // here.
  for (int k = x->nb_hp; k < x->nb_sorties; ++k) ecrire(x->gain_cible[k], 0.0f);
  const float duree = static_cast<float>(x->nb_ech_interp);
  for (int k = 0; k < x->nb_hp; ++k) {
    ecrire(x->gain_cible[k], g[k]);
    // From 0.1 to 0.5 over 400 samples the step is 0.001; a falling gain has a negative step.
    ecrire(x->pas_gain[k], (g[k] - lire(x->gain_courant[k])) / duree);
  }
  // Must come last: an audio thread at rest looks at the gains again only once this count has
  // moved.
  publier(x->cibles_publiees);
}

// Angle of (px, py) in [0, 2pi), single precision; 0 at the centre.
float angle(float px, float py, float d) {
  if (d == 0.0f) return 0.0f;
  float teta = std::acos(px / d);
  return py < 0.0f ? ORVEL_DEUX_PI - teta : teta;
}

// Polar position to cartesian, cosine and sine in double.
void vers_cartesien(t_orvel_tilde* x) {
  x->x = static_cast<float>(x->dist * std::cos(static_cast<double>(x->teta)));
  x->y = static_cast<float>(x->dist * std::sin(static_cast<double>(x->teta)));
}

}  // namespace

void orvel_tilde_recoit_x(t_orvel_tilde* x, double v) {
  if (!noyau::coordonnee_finie(x, v)) return;
  if (x->type_repere == 1) {
    const float d = static_cast<float>(std::sqrt(v * v + static_cast<double>(x->y) * x->y));
    // At the centre 0/0 makes the angle NaN. orvel_paire then picks the last pair, whose gains
    // come out zero, and the disc gains take full weight.
    float teta = static_cast<float>(std::acos(v / d));
    if (x->y < 0.0f) teta = ORVEL_DEUX_PI - teta;
    x->x = static_cast<float>(v);
    x->dist = d;
    x->teta = teta;
  } else {
    x->dist = static_cast<float>(v);
    vers_cartesien(x);
  }
  cibler(x);
}

void orvel_tilde_recoit_y(t_orvel_tilde* x, double v) {
  if (!noyau::coordonnee_finie(x, v)) return;
  if (x->type_repere == 1) {
    const float d = static_cast<float>(std::sqrt(v * v + static_cast<double>(x->x) * x->x));
    float teta = std::acos(x->x / d);
    if (v < 0.0) teta = ORVEL_DEUX_PI - teta;
    x->y = static_cast<float>(v);
    x->dist = d;
    x->teta = teta;
  } else {
    // Ring angles lie in [0, 2pi) and the pair search does not wrap, hence the reduction: -90
    // becomes 270, then 4.7124 rad.
    x->teta = orvel_tilde_modulo(static_cast<float>(v)) * ORVEL_PI / 180.0f;
    vers_cartesien(x);
  }
  cibler(x);
}

void orvel_tilde_recoit_float(t_orvel_tilde* x, double v) {
  noyau::recoit_float_position(x, v, noyau::coordonnee_finie<t_orvel_tilde>, orvel_tilde_recoit_x, orvel_tilde_recoit_y);
}

void orvel_tilde_recoit_liste(t_orvel_tilde* x, t_symbol*, long argc, t_atom* argv) {
  if (argc < 1) return;
  auto membre = [](const t_atom& a) {
    return a.a_type == A_LONG ? static_cast<float>(a.a_w.w_long) : a.a_type == A_FLOAT ? a.a_w.w_float : 0.0f;
  };
  const float p = membre(argv[0]);
  float q = argc >= 2 ? membre(argv[1])
                      : (x->type_repere == 1 ? x->y : x->teta * 180.0f / ORVEL_PI);
  // Both values are checked before either is stored, so a refused list leaves the position whole.
  if (!std::isfinite(p) || !std::isfinite(q)) {
    object_error(&x->entete.z_ob, noyau::ERR_NON_FINI);
    return;
  }
  // The second coordinate is stored directly because orvel_tilde_recoit_x reads it; the targets
  // are then computed once, for the complete position.
  if (x->type_repere == 1)
    x->y = q;
  else
    x->teta = orvel_tilde_modulo(q) * ORVEL_PI / 180.0f;
  orvel_tilde_recoit_x(x, p);
}

void orvel_tilde_changer_type_repere(t_orvel_tilde* x, t_symbol* s) {
  if (noyau::changer_type_repere(x, s) == 0) {
    // The point does not move, so the targets stand. A negative distance is lost: -1 at angle 0
    // becomes 1 at pi.
    x->dist = static_cast<float>(std::sqrt(static_cast<double>(x->x) * x->x + static_cast<double>(x->y) * x->y));
    x->teta = angle(x->x, x->y, x->dist);
  }
}

void orvel_tilde_changer_rayon_disq_centrale(t_orvel_tilde* x, double r) {
  float rayon;
  if (!noyau::grandeur_message(&x->entete.z_ob, r, ERR_RAYON, ERR_RAYON_NON_FINI, &rayon)) return;
  ecrire(x->rayon_disque, rayon);
  orvel_tilde_init_hp_mat(x);
  orvel_tilde_reappliquer(x);
}
