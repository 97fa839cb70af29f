// Messages of poly.halmo~: each reaches one engine (a list) or every engine
// in source order (the settings, which all engines share). Each one that may
// retarget moves the object's retarget count on after the engines' own.
#include "kernel/atomics.h"
#include "kernel/registration.h"
#include "halmo~/placements.h"
#include "poly.halmo~/polyHalmo.h"

#include <cmath>
#include <cstdio>

namespace {

// Console texts, UTF-8.
const char* const ERR_TYPE = "type de repere inconnu.";
const char* const ERR_COORDONNEES = "les coordonnees doivent etre des nombres finis.";
const halmo_textes_placements TEXTES{"les membres de la liste doivent etre des nombres.",
                                     "les membres de la liste doivent être des nombres."};

// A symbol is not a number: in the list 2 foo 0.5 the first coordinate is left out and only the
// second is set.
bool est_nombre(const t_atom& a) { return a.a_type == A_LONG || a.a_type == A_FLOAT; }
double valeur(const t_atom& a) {
  return a.a_type == A_LONG ? static_cast<double>(a.a_w.w_long) : static_cast<double>(a.a_w.w_float);
}

// Loudspeaker k of every engine at angle teta and distance d.
auto placer_dans(t_polyHalmo* x) {
  return [x](int k, float teta, float d) {
    for (int j = 0; j < x->nb_sources; ++j) x->sources[j]->placerHp(k, teta, d);
  };
}

// After a placement list read whole: every engine's targets for the new
// ring. One cut short by a symbol keeps what it placed and retargets
// nothing, as halmo~'s does.
void apres_placement(t_polyHalmo* x, bool lue) {
  if (!lue) return;
  for (int j = 0; j < x->nb_sources; ++j) x->sources[j]->reappliquer();
  publier(x->cibles_publiees);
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
  // Each engine checks the count itself, so a refused one is reported once per source.
  for (int j = 0; j < x->nb_sources; ++j) x->sources[j]->setNbLoudSpeaker(n);
  // Needed even after a refusal, since the engines re-apply their position in both cases.
  publier(x->cibles_publiees);
}

void polyHalmo_changer_offset(t_polyHalmo* x, double v) {
  for (int j = 0; j < x->nb_sources; ++j) x->sources[j]->setOffset(v);
  publier(x->cibles_publiees);
}

void polyHalmo_muter_entrees_signal(t_polyHalmo*, t_atom_long) {}

void polyHalmo_changer_type_repere(t_polyHalmo* x, t_symbol* s) {
  // Only the first letter counts, in lower case; a null or empty symbol gives '\0' and ends in the
  // error.
  const char premiere = s && s->s_name ? s->s_name[0] : '\0';
  if (premiere != 'c' && premiere != 'p') {
    object_error(&x->entete.z_ob, ERR_TYPE);
    return;
  }
  // No publier here: changing the type retargets nothing, so settled gains stay settled.
  for (int j = 0; j < x->nb_sources; ++j) x->sources[j]->setRepereType(premiere == 'c' ? 1 : 0);
}

// The first engine answers for all, as the reported settings are shared.
void polyHalmo_informations(t_polyHalmo* x) { x->sources[0]->getInfo(); }

void polyHalmo_assist(t_polyHalmo*, void*, long kind, long index, char* text) {
  noyau::assister_sources(kind, index, text);
}

void polyHalmo_dblclick(t_polyHalmo*) {}

// The placements of halmo~, on the ring that every engine shares.
void polyHalmo_teta_positionner_hp(t_polyHalmo* x, t_symbol*, long argc, t_atom* argv) {
  apres_placement(x, halmo_teta_placements(&x->entete.z_ob, argc, argv, lire(x->sources[0]->m_nbLoudSpeaker), TEXTES,
                                           placer_dans(x)));
}

void polyHalmo_dist_teta_positionner_hp(t_polyHalmo* x, t_symbol*, long argc, t_atom* argv) {
  const kt_halmo& premier = *x->sources[0];
  apres_placement(x, halmo_dist_teta_placements(
                         &x->entete.z_ob, argc, argv, lire(premier.m_nbLoudSpeaker), TEXTES, placer_dans(x),
                         [&premier](int k) { return premier.m_hpPhi[k]; },
                         [&premier](int k) { return lire(premier.m_hpR[k]); }));
}

void polyHalmo_xy_positionner_hp(t_polyHalmo* x, t_symbol*, long argc, t_atom* argv) {
  apres_placement(x, halmo_xy_placements(&x->entete.z_ob, argc, argv, lire(x->sources[0]->m_nbLoudSpeaker), TEXTES,
                                         placer_dans(x)));
}
