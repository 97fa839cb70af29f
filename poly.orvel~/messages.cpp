// Messages of poly.orvel~: a list moves one source; the ring, the count,
// the disc and the coordinate type are every source's, and a change of the
// ring retargets every source in source order.
#include "kernel/atomics.h"
#include "kernel/registration.h"
#include "orvel~/anneau.h"
#include "orvel~/position.h"
#include "poly.orvel~/polyOrvel.h"

#include <cmath>
#include <cstdio>

namespace {

// Console texts, UTF-8.
const orvel_textes_anneau TEXTES{
    "Le nombre de haut-parleurs doit etre inferieur a %d, \n  et superieur à 3, ou egal.",
    "les membres de la liste doivent etre des nombres.",
    "les membres de la liste doivent être des nombres.",
};
const char* const ERR_RAYON = "pas de rayon nul ou negatif.";
const char* const ERR_RAYON_NON_FINI = "le rayon doit etre un nombre fini.";

bool est_nombre(const t_atom& a) { return a.a_type == A_LONG || a.a_type == A_FLOAT; }

// A member as orvel~ reads it: single precision.
float valeur(const t_atom& a) {
  return a.a_type == A_LONG ? static_cast<float>(a.a_w.w_long) : a.a_w.w_float;
}

}  // namespace

void polyOrvel_cibler(t_polyOrvel* x, polyOrvel_source& p) {
  orvel_cibler(p, orvel_vue(x), x->nb_sorties, x->nb_ech_interp);
  publier(p.cibles);
}

void polyOrvel_reappliquer(t_polyOrvel* x) {
  for (int j = 0; j < x->nb_sources; ++j) {
    polyOrvel_source& p = x->sources[j];
    orvel_poser_x(p, x->type_repere, x->type_repere == 1 ? p.x : p.dist);
    polyOrvel_cibler(x, p);
  }
}

void polyOrvel_recoit_coords(t_polyOrvel* x, t_symbol*, long argc, t_atom* argv) {
  const int source = noyau::source_de_liste(&x->entete.z_ob, argc, argv, x->nb_sources);
  if (source < 0) return;
  const bool avec_x = est_nombre(argv[1]);
  const bool avec_y = argc >= 3 && est_nombre(argv[2]);
  if (!avec_x && !avec_y) return;
  const float px = avec_x ? valeur(argv[1]) : 0.0f, py = avec_y ? valeur(argv[2]) : 0.0f;
  // The list moves the source whole or not at all.
  if (!std::isfinite(px) || !std::isfinite(py)) {
    object_error(&x->entete.z_ob, noyau::ERR_NON_FINI);
    return;
  }
  polyOrvel_source& p = x->sources[source];
  // Both coordinates as orvel~'s list takes them: the second stored, then
  // the first through the law.
  if (avec_x && avec_y) orvel_poser_second(p, x->type_repere, py);
  if (avec_x)
    orvel_poser_x(p, x->type_repere, px);
  else
    orvel_poser_y(p, x->type_repere, py);
  polyOrvel_cibler(x, p);
}

void polyOrvel_initialiser_nb_hp(t_polyOrvel* x, t_atom_long n) {
  orvel_initialiser_nb_hp(x, n, TEXTES, polyOrvel_reappliquer);
}

void polyOrvel_changer_rayon_disq_centrale(t_polyOrvel* x, double r) {
  float rayon;
  if (!noyau::grandeur_message(&x->entete.z_ob, r, ERR_RAYON, ERR_RAYON_NON_FINI, &rayon)) return;
  ecrire(x->rayon_disque, rayon);
  orvel_init_hp_mat(x);
  polyOrvel_reappliquer(x);
}

void polyOrvel_muter_entrees_signal(t_polyOrvel*, t_atom_long) {}

void polyOrvel_changer_type_repere(t_polyOrvel* x, t_symbol* s) {
  if (noyau::changer_type_repere(x, s) != 0) return;
  for (int j = 0; j < x->nb_sources; ++j) orvel_vers_polaire(x->sources[j]);
}

void polyOrvel_teta_positionner_hp(t_polyOrvel* x, t_symbol*, long argc, t_atom* argv) {
  orvel_teta_positionner_hp(x, argc, argv, TEXTES, polyOrvel_reappliquer);
}

void polyOrvel_xy_positionner_hp(t_polyOrvel* x, t_symbol*, long argc, t_atom* argv) {
  orvel_xy_positionner_hp(x, argc, argv, TEXTES, polyOrvel_reappliquer);
}

void polyOrvel_dist_teta_positionner_hp(t_polyOrvel* x, t_symbol*, long argc, t_atom* argv) {
  orvel_dist_teta_positionner_hp(x, argc, argv, TEXTES, polyOrvel_reappliquer);
}

void polyOrvel_informations(t_polyOrvel* x) {
  object_post(&x->entete.z_ob, "%s", "Info Orvel~: ");
  post(x->type_repere == 1 ? "   coordonnees cartesiennes," : "   coordonnees polaires,");
  post("   rayon du disque central = %f,", static_cast<double>(x->rayon_disque));
  const float ms = static_cast<float>(static_cast<int64_t>(x->nb_ech_interp) * 1000) / sys_getsr();
  noyau::informer_temps(noyau::tronquer(static_cast<double>(ms), 0));
  post("   nombre de haut-parleurs = %d,", x->nb_hp);
  post("   position des haut-parleurs:");
  for (int k = 1; k <= x->nb_hp; ++k)
    post(k < x->nb_hp ? "      hp n°%d: %f.x + %f.y," : "      hp n°%d: %f.x + %f.y.", k,
         static_cast<double>(x->x_hp[k - 1]), static_cast<double>(x->y_hp[k - 1]));
  post("      ***");
}

void polyOrvel_assist(t_polyOrvel*, void*, long kind, long index, char* text) {
  noyau::assister_sources(kind, index, text);
}
