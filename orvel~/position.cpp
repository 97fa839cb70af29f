// The source position and the control-rate targets.
#include "kernel/atomics.h"
#include "kernel/registration.h"
#include "orvel~/anneau.h"
#include "orvel~/loi.h"
#include "orvel~/position.h"
#include "orvel~/orvel.h"

#include <cmath>

namespace {

// Turns position messages into gain targets for the audio thread's glide. The record holds the
// position in both cartesian and polar form: the setters store the coordinate received, derive the
// other form from it, then call cibler, which evaluates the law and publishes. A list or a new
// disc radius ends in the same path through orvel_tilde_recoit_x.
const char* const ERR_RAYON = "pas de rayon nul ou negatif.";
const char* const ERR_RAYON_NON_FINI = "le rayon doit etre un nombre fini.";

void cibler(t_orvel_tilde* x) {
  orvel_cibler(*x, orvel_vue(x), x->nb_sorties, x->nb_ech_interp);
  publier(x->cibles_publiees);
}

}  // namespace

void orvel_tilde_recoit_x(t_orvel_tilde* x, double v) {
  if (!noyau::coordonnee_finie(x, v)) return;
  orvel_poser_x(*x, x->type_repere, v);
  cibler(x);
}

void orvel_tilde_recoit_y(t_orvel_tilde* x, double v) {
  if (!noyau::coordonnee_finie(x, v)) return;
  orvel_poser_y(*x, x->type_repere, v);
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
  const float q = argc >= 2 ? membre(argv[1]) : orvel_second_courant(*x, x->type_repere);
  if (!std::isfinite(p) || !std::isfinite(q)) {
    object_error(&x->entete.z_ob, noyau::ERR_NON_FINI);
    return;
  }
  orvel_poser_second(*x, x->type_repere, q);
  orvel_tilde_recoit_x(x, p);
}

void orvel_tilde_changer_type_repere(t_orvel_tilde* x, t_symbol* s) {
  if (noyau::changer_type_repere(x, s) == 0) orvel_vers_polaire(*x);
}

void orvel_tilde_changer_rayon_disq_centrale(t_orvel_tilde* x, double r) {
  float rayon;
  if (!noyau::grandeur_message(&x->entete.z_ob, r, ERR_RAYON, ERR_RAYON_NON_FINI, &rayon)) return;
  ecrire(x->rayon_disque, rayon);
  orvel_tilde_init_hp_mat(x);
  orvel_tilde_reappliquer(x);
}
