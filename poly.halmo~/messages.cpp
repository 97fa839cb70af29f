// Messages of poly.halmo~: each reaches one engine (a list) or every engine
// in source order (the settings, which all engines share). Each one that may
// retarget moves the object's retarget count on after the engines' own.
#include "kernel/atomics.h"
#include "kernel/registration.h"
#include "poly.halmo~/polyHalmo.h"

#include <cmath>
#include <cstdio>

namespace {

// Console texts, UTF-8.
const char* const ERR_TYPE = "type de repere inconnu.";
const char* const ERR_COORDONNEES = "les coordonnees doivent etre des nombres finis.";

bool est_nombre(const t_atom& a) { return a.a_type == A_LONG || a.a_type == A_FLOAT; }
double valeur(const t_atom& a) {
  return a.a_type == A_LONG ? static_cast<double>(a.a_w.w_long) : static_cast<double>(a.a_w.w_float);
}

}  // namespace

void polyHalmo_recoit_coords(t_polyHalmo* x, t_symbol*, long argc, t_atom* argv) {
  const int source = noyau::source_de_liste(&x->entete.z_ob, argc, argv, x->nb_sources);
  if (source < 0) return;
  const bool avec_x = est_nombre(argv[1]);
  const bool avec_y = argc >= 3 && est_nombre(argv[2]);
  // The list moves the source whole or not at all.
  if ((avec_x && !std::isfinite(valeur(argv[1]))) || (avec_y && !std::isfinite(valeur(argv[2])))) {
    object_error(&x->entete.z_ob, ERR_COORDONNEES);
    return;
  }
  kt_halmo* moteur = x->sources[source];
  moteur->setXY(avec_x, avec_x ? valeur(argv[1]) : 0.0, avec_y, avec_y ? valeur(argv[2]) : 0.0);
  publier(x->cibles_publiees);
}

void polyHalmo_initialiser_nb_hp(t_polyHalmo* x, t_atom_long n) {
  for (int j = 0; j < x->nb_sources; ++j) x->sources[j]->setNbLoudSpeaker(n);
  publier(x->cibles_publiees);
}

void polyHalmo_changer_offset(t_polyHalmo* x, double v) {
  for (int j = 0; j < x->nb_sources; ++j) x->sources[j]->setOffset(v);
  publier(x->cibles_publiees);
}

void polyHalmo_muter_entrees_signal(t_polyHalmo*, t_atom_long) {}

void polyHalmo_changer_type_repere(t_polyHalmo* x, t_symbol* s) {
  const char premiere = s && s->s_name ? s->s_name[0] : '\0';
  if (premiere != 'c' && premiere != 'p') {
    object_error(&x->entete.z_ob, ERR_TYPE);
    return;
  }
  for (int j = 0; j < x->nb_sources; ++j) x->sources[j]->setRepereType(premiere == 'c' ? 1 : 0);
}

void polyHalmo_informations(t_polyHalmo* x) { x->sources[0]->getInfo(); }

void polyHalmo_assist(t_polyHalmo*, void*, long kind, long index, char* text) {
  noyau::assister_sources(kind, index, text);
}

void polyHalmo_dblclick(t_polyHalmo*) {}
