// The source position in its three coordinate types, and the control-rate
// targets.
#include "kernel/atomics.h"
#include "kernel/registration.h"
#include "octel~/loi.h"
#include "octel~/octel.h"

#include <cmath>

namespace {

// Targets and steps for a position: the law once, with the library's cosine
// and sine of the layout, then one glide step per loudspeaker from wherever
// its current gain stands. Coordinates a setter took from its value arrive
// as that double; the others are the stored floats.
void cibler(t_octel_tilde* x, double px, double py, double pz) {
  double c[OCTEL_NB_HP], s[OCTEL_NB_HP], cp[OCTEL_NB_HP], sp[OCTEL_NB_HP];
  for (int i = 0; i < OCTEL_NB_HP; ++i) {
    c[i] = std::cos(static_cast<double>(x->teta_hp[i]));
    s[i] = std::sin(static_cast<double>(x->teta_hp[i]));
    cp[i] = std::cos(static_cast<double>(x->phi_hp[i]));
    sp[i] = std::sin(static_cast<double>(x->phi_hp[i]));
  }
  float g[OCTEL_NB_HP];
  octel_gains<double, float>(px, py, pz, x->offset, static_cast<double>(OCTEL_K),
                             octel_directions<double>{c, s, cp, sp}, g);
  const float duree = static_cast<float>(x->nb_ech_interp);
  // Target first, its step right after: a block that reads the pair
  // half-written still glides without passing the target.
  for (int i = OCTEL_NB_HP - 1; i >= 0; --i) {
    ecrire(x->gain_cible[i], g[i]);
    ecrire(x->pas_gain[i], (g[i] - lire(x->gain_courant[i])) / duree);
  }
  publier(x->cibles_publiees);
}

// x, y from distance and azimuth (polar), double arithmetic, stored as floats.
void depuis_polaire(t_octel_tilde* x) {
  const double d = x->dist, t = x->teta;
  x->x = static_cast<float>(d * std::cos(t));
  x->y = static_cast<float>(d * std::sin(t));
}

// x, y, z from distance, azimuth and angle from the zenith (spherical).
void depuis_spherique(t_octel_tilde* x) {
  const double d = x->dist, t = x->teta, p = x->phi;
  x->x = static_cast<float>(d * std::cos(t) * std::sin(p));
  x->y = static_cast<float>(d * std::sin(t) * std::sin(p));
  x->z = static_cast<float>(d * std::cos(p));
}

void cibler_stocke(t_octel_tilde* x) { cibler(x, x->x, x->y, x->z); }

float membre(const t_atom& a) {
  if (a.a_type == A_LONG) return static_cast<float>(a.a_w.w_long);
  return a.a_type == A_FLOAT ? a.a_w.w_float : 0.0f;
}

}  // namespace

void octel_tilde_recoit_x(t_octel_tilde* x, double v) {
  if (!noyau::coordonnee_finie(x, v)) return;
  switch (x->type_repere) {
    case 0:
      x->dist = static_cast<float>(v);
      depuis_polaire(x);
      cibler_stocke(x);
      break;
    case 2:
      x->dist = static_cast<float>(v);
      depuis_spherique(x);
      cibler_stocke(x);
      break;
    default:
      x->x = static_cast<float>(v);
      cibler(x, v, x->y, x->z);
  }
}

void octel_tilde_recoit_y(t_octel_tilde* x, double v) {
  if (!noyau::coordonnee_finie(x, v)) return;
  switch (x->type_repere) {
    case 0:
      x->teta = octel_radians(v);
      depuis_polaire(x);
      cibler_stocke(x);
      break;
    case 2:
      x->teta = octel_radians(v);
      depuis_spherique(x);
      cibler_stocke(x);
      break;
    default:
      x->y = static_cast<float>(v);
      cibler(x, x->x, v, x->z);
  }
}

void octel_tilde_recoit_z(t_octel_tilde* x, double v) {
  if (!noyau::coordonnee_finie(x, v)) return;
  if (x->type_repere == 2) {
    x->phi = octel_radians(v);
    depuis_spherique(x);
    cibler_stocke(x);
  } else {
    x->z = static_cast<float>(v);
    cibler(x, x->x, x->y, v);
  }
}

void octel_tilde_recoit_float(t_octel_tilde* x, double v) {
  const long inlet = proxy_getinlet(&x->entete.z_ob);
  if (inlet < 1 || inlet > 3) return;
  if (!noyau::coordonnee_finie(x, v)) return;
  // A signal-connected inlet keeps following its signal; the float still
  // sets new targets.
  float* tenu = inlet == 1 ? &x->val_entree1 : inlet == 2 ? &x->val_entree2 : &x->val_entree3;
  if (!lire(x->entree_connectee[inlet])) ecrire(*tenu, static_cast<float>(v));
  if (inlet == 1)
    octel_tilde_recoit_x(x, v);
  else if (inlet == 2)
    octel_tilde_recoit_y(x, v);
  else
    octel_tilde_recoit_z(x, v);
}

void octel_tilde_recoit_liste(t_octel_tilde* x, t_symbol*, long argc, t_atom* argv) {
  if (argc < 1) return;  // no first coordinate: nothing to do
  const int32_t type = x->type_repere;
  const float a = membre(argv[0]);
  const float b = argc >= 2 ? membre(argv[1]) : (type == 1 ? x->y : octel_degres(x->teta));
  const float c = argc >= 3 ? membre(argv[2]) : (type == 2 ? octel_degres(x->phi) : x->z);
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) {
    object_error(&x->entete.z_ob, noyau::ERR_NON_FINI);
    return;
  }
  if (type == 1)
    x->y = b;
  else
    x->teta = octel_radians(b);
  if (type == 2)
    x->phi = octel_radians(c);
  else
    x->z = c;
  octel_tilde_recoit_x(x, a);
}

void octel_tilde_changer_offset(t_octel_tilde* x, double v) {
  float offset;
  if (!noyau::grandeur_message(&x->entete.z_ob, v, OCTEL_ERR_OFFSET, OCTEL_ERR_OFFSET_NON_FINI, &offset)) return;
  ecrire(x->offset, offset);
  octel_tilde_recoit_x(x, x->type_repere == 1 ? x->x : x->dist);
}

void octel_tilde_changer_type_repere(t_octel_tilde* x, t_symbol* s) { noyau::changer_type_repere<true>(x, s); }
