// The source position, the offset and the control-rate targets.
#include "halmo~/halmo.h"
#include "kernel/atomics.h"
#include "kernel/registration.h"
#include "halmo~/loi.h"

#include <cmath>

namespace {


// Targets and steps for a source at (px, py): the law once in double
// precision, each stored value rounded to single, then one glide step per
// active loudspeaker from wherever its current gain stands, last to first.
void cibler(t_halmo_tilde* x, double px, double py) {
  const int n = x->nb_hp;
  double c[HALMO_MAX_HP], s[HALMO_MAX_HP];
  for (int i = 0; i < n; ++i) {
    c[i] = std::cos(static_cast<double>(x->teta_hp[i]));
    s[i] = std::sin(static_cast<double>(x->teta_hp[i]));
  }
  const float k = halmo_normalisation<double, float>(n);
  float g[HALMO_MAX_HP];
  halmo_gains<double, float>(px, py, static_cast<double>(x->offset), k, n, c, s, x->dist_hp, g);
  // The glide length divides every step, so it must not be zero. A gain standing at 0.25 with a
  // target of 0.75 over 100 samples gets a step of 0.005.
  const double duree = x->nb_ech_interp;
  for (int i = n - 1; i >= 0; --i) {
    ecrire(x->gain_cible[i], g[i]);
    ecrire(x->pas_gain[i],
           static_cast<float>((static_cast<double>(g[i]) - static_cast<double>(lire(x->gain_courant[i]))) / duree));
  }
  // Comes after all the writes: the audio thread skips reading targets while this count matches
  // the one it last settled on, so without the increment a settled object would never start the
  // new glide.
  publier(x->cibles_publiees);
}

// Polar position to cartesian, cosine and sine in double.
void vers_cartesien(t_halmo_tilde* x) {
  x->x = static_cast<float>(static_cast<double>(x->dist) * std::cos(static_cast<double>(x->teta)));
  x->y = static_cast<float>(static_cast<double>(x->dist) * std::sin(static_cast<double>(x->teta)));
}

float radians(double degres) { return static_cast<float>(degres * static_cast<double>(HALMO_PI) / 180.0); }

}  // namespace

void halmo_tilde_recoit_x(t_halmo_tilde* x, double v) {
  if (!noyau::coordonnee_finie(x, v)) return;
  if (x->type_repere == 1) {
    // The law takes the number as it came, the record keeps it as a float.
    x->x = static_cast<float>(v);
    cibler(x, v, x->y);
  } else {
    // Outside cartesian mode the first coordinate is the distance. x and y are rebuilt from it and
    // the stored angle before the law runs, since cibler takes only cartesian positions.
    x->dist = static_cast<float>(v);
    vers_cartesien(x);
    cibler(x, x->x, x->y);
  }
}

void halmo_tilde_recoit_y(t_halmo_tilde* x, double v) {
  if (!noyau::coordonnee_finie(x, v)) return;
  if (x->type_repere == 1) {
    x->y = static_cast<float>(v);
    cibler(x, x->x, v);
  } else {
    // The angle arrives in degrees and is kept in radians, so 180 is stored as pi.
    x->teta = radians(v);
    vers_cartesien(x);
    cibler(x, x->x, x->y);
  }
}

// Feeds the stored first coordinate back through its own setter, which recomputes the targets from
// the current state without moving the source.
void halmo_tilde_reappliquer(t_halmo_tilde* x) {
  halmo_tilde_recoit_x(x, x->type_repere == 1 ? x->x : x->dist);
}

void halmo_tilde_recoit_float(t_halmo_tilde* x, double v) {
  noyau::recoit_float_position(x, v, noyau::coordonnee_finie<t_halmo_tilde>, halmo_tilde_recoit_x, halmo_tilde_recoit_y);
}

// A missing first element, or one that is neither integer nor float, counts as 0. A missing second
// element keeps the current y or angle.
void halmo_tilde_recoit_liste(t_halmo_tilde* x, t_symbol*, long argc, t_atom* argv) {
  auto membre = [](const t_atom& a) {
    return a.a_type == A_LONG ? static_cast<double>(a.a_w.w_long)
                              : a.a_type == A_FLOAT ? static_cast<double>(a.a_w.w_float) : 0.0;
  };
  const double p = argc >= 1 ? membre(argv[0]) : 0.0;
  const double q = argc >= 2 ? membre(argv[1])
                             : (x->type_repere == 1 ? static_cast<double>(x->y)
                                                    : static_cast<double>(x->teta) * 180.0 / static_cast<double>(HALMO_PI));
  // Both values are tested before either is stored, so a bad list leaves the position whole.
  if (!std::isfinite(static_cast<float>(p)) || !std::isfinite(static_cast<float>(q))) {
    object_error(&x->entete.z_ob, noyau::ERR_NON_FINI);
    return;
  }
  // The second coordinate is stored without retargeting; the call below then computes the targets
  // once for the pair.
  if (x->type_repere == 1)
    x->y = static_cast<float>(q);
  else
    x->teta = radians(q);
  halmo_tilde_recoit_x(x, p);
}

void halmo_tilde_changer_type_repere(t_halmo_tilde* x, t_symbol* s) {
  if (noyau::changer_type_repere(x, s) == 0) {
    // The polar fields go stale while x and y are set directly, so they are derived again here:
    // (3, 4) gives a distance of 5. The source stays put, so no new targets are published.
    const double d = std::sqrt(static_cast<double>(x->x) * x->x + static_cast<double>(x->y) * x->y);
    x->dist = static_cast<float>(d);
    x->teta = static_cast<float>(halmo_angle(static_cast<double>(x->x), static_cast<double>(x->y),
                                             static_cast<double>(x->dist)));
  }
}

void halmo_tilde_changer_offset(t_halmo_tilde* x, double v) {
  float offset;
  if (!noyau::grandeur_message(&x->entete.z_ob, v, HALMO_ERR_OFFSET, HALMO_ERR_OFFSET_NON_FINI, &offset)) return;
  // Stored before reapplying because cibler reads the offset from the record.
  ecrire(x->offset, offset);
  halmo_tilde_reappliquer(x);
}
