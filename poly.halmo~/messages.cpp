// Messages of poly.halmo~: each reaches one engine (a list) or every engine
// in source order (the settings, which all engines share). Each one that may
// retarget moves the object's retarget count on after the engines' own.
#include "kernel/atomics.h"
#include "kernel/registration.h"
#include "halmo~/loi.h"
#include "poly.halmo~/polyHalmo.h"

#include <cmath>
#include <cstdio>

namespace {

// Console texts, UTF-8.
const char* const ERR_TYPE = "type de repere inconnu.";
const char* const ERR_COORDONNEES = "les coordonnees doivent etre des nombres finis.";
const char* const ERR_MEMBRES = "les membres de la liste doivent etre des nombres.";
const char* const ERR_MEMBRES_ACCENT = "les membres de la liste doivent être des nombres.";
const char* const ERR_HP_NON_FINI = "les positions des haut-parleurs doivent etre des nombres finis.";

bool est_nombre(const t_atom& a) { return a.a_type == A_LONG || a.a_type == A_FLOAT; }
double valeur(const t_atom& a) {
  return a.a_type == A_LONG ? static_cast<double>(a.a_w.w_long) : static_cast<double>(a.a_w.w_float);
}

float radians(double degres) { return static_cast<float>(degres * static_cast<double>(HALMO_PI) / 180.0); }

// Loudspeaker k of every engine at angle teta and distance d.
void placer(t_polyHalmo* x, int k, float teta, float d) {
  for (int j = 0; j < x->nb_sources; ++j) x->sources[j]->placerHp(k, teta, d);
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

// The placements of halmo~, on the ring that every engine shares.
void polyHalmo_teta_positionner_hp(t_polyHalmo* x, t_symbol*, long argc, t_atom* argv) {
  const bool lue = noyau::parcourir_placements(
      &x->entete.z_ob, argc, argv, lire(x->sources[0]->m_nbLoudSpeaker), 1, {ERR_MEMBRES, ERR_MEMBRES},
      ERR_HP_NON_FINI, [x](int k, const t_atom* a, int) { placer(x, k, radians(valeur(a[0])), 1.0f); });
  apres_placement(x, lue);
}

void polyHalmo_dist_teta_positionner_hp(t_polyHalmo* x, t_symbol*, long argc, t_atom* argv) {
  // Read number by number: a distance is placed before its angle is read.
  const kt_halmo& premier = *x->sources[0];
  const bool lue = noyau::parcourir_placements(&x->entete.z_ob, argc, argv, 2L * lire(premier.m_nbLoudSpeaker), 1,
                                               {ERR_MEMBRES_ACCENT, ERR_MEMBRES_ACCENT}, ERR_HP_NON_FINI,
                                               [x, &premier](int i, const t_atom* a, int) {
                                                 const int k = i / 2;
                                                 if (i % 2 == 0)
                                                   placer(x, k, premier.m_hpPhi[k], static_cast<float>(valeur(a[0])));
                                                 else
                                                   placer(x, k, radians(valeur(a[0])), lire(premier.m_hpR[k]));
                                               });
  apres_placement(x, lue);
}

void polyHalmo_xy_positionner_hp(t_polyHalmo* x, t_symbol*, long argc, t_atom* argv) {
  float py = 0.0f;  // a missing ordinate repeats the previous pair's
  const bool lue = noyau::parcourir_placements(
      &x->entete.z_ob, argc, argv, lire(x->sources[0]->m_nbLoudSpeaker), 2, {ERR_MEMBRES_ACCENT, ERR_MEMBRES_ACCENT},
      ERR_HP_NON_FINI, [x, &py](int k, const t_atom* a, int n) {
        const float px = static_cast<float>(valeur(a[0]));
        if (n > 1) py = static_cast<float>(valeur(a[1]));
        const float d = std::sqrt(px * px + py * py);
        const float teta = static_cast<float>(halmo_angle(static_cast<double>(px), static_cast<double>(py),
                                                          static_cast<double>(d)));
        placer(x, k, teta, d);
      });
  apres_placement(x, lue);
}
