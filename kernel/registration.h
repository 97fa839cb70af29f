// What the family's host classes do alike: registering a class, reading
// the box arguments they share, building the record's inlets and outlets,
// and the messages whose body is the same in every class. Message thread
// only. Each module compiles its own copy; the texts are the family's.
#pragma once

#include "host/host.h"
#include "kernel/atomics.h"
#include "kernel/nombres.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace noyau {

inline const char* const ERR_NB_HP =
    "Il y a un probleme dans la declaration du nombre de haut-parleur, il est de %d par defaut.";
inline const char* const ERR_TYPE = "erreur dans le type des coordonnees, elles sont cartesiennes par defaut.";
inline const char* const ERR_SIGNAL = "l'argument signal/controle est sans effet dans cette version.";
inline const char* const ERR_NON_FINI = "les coordonnees doivent etre des nombres finis.";

// One message of a class: its routine, selector and argument type
// (A_NOTHING for none).
struct methode {
  method fonction;
  const char* nom;
  int type;
};

// Any routine as the host's generic pointer; the host casts it back by the
// selector's argument types.
template <class F>
method fonction(F* f) {
  return reinterpret_cast<method>(f);
}

// Creates the signal class nom, made by creer from A_GIMME arguments and
// freed by liberer, with the methods in the given order (the order that
// lists its selectors), and registers it in the box name space. With
// presentation lines, posts them, then the family's lines, and lists the
// family in the finder. Returns the class, or NULL when the host refuses
// it (nothing is registered then).
template <class Objet, std::size_t N>
t_class* enregistrer(const char* nom, void* (*creer)(t_symbol*, long, t_atom*), void (*liberer)(Objet*),
                     const methode (&methodes)[N], std::initializer_list<const char*> presentation = {}) {
  t_class* c = class_new(nom, fonction(creer), fonction(liberer), sizeof(Objet), nullptr, A_GIMME, A_NOTHING);
  if (!c) return nullptr;
  for (const methode& m : methodes) class_addmethod(c, m.fonction, m.nom, m.type, A_NOTHING);
  if (presentation.size() > 0) {
    for (const char* texte : presentation) post("%s", texte);
    post("   Famille NORVAKIT: octel~, halmo~, orvel~, poly.halmo~.");
    post("   version 2.0");
    for (const char* membre : {"octel~", "halmo~", "orvel~", "sornel~", "brisel~"})
      finder_addclass("NORVAKIT", membre);
  }
  class_dspinit(c);
  class_register(gensym("box"), c);
  return c;
}

// A new record of class c, or NULL with the memory line when the host has
// no memory for it.
template <class Objet>
Objet* allouer(t_class* c, const char* erreur_memoire) {
  auto* x = static_cast<Objet*>(object_alloc(c));
  if (!x) object_error(nullptr, erreur_memoire);
  return x;
}

// Gives up a half-built object: the memory line, the record freed
// (its free routine copes with what is missing). Returns NULL, for the
// creation routine to return.
template <class Objet>
void* abandonner(Objet* x, const char* erreur_memoire) {
  object_error(&x->entete.z_ob, erreur_memoire);
  object_free(x);
  return nullptr;
}

// The loudspeaker count of the first argument: an integer from min to
// max, else defaut with the count line.
inline int32_t nb_hp_argument(t_object* ob, long argc, const t_atom* argv, int32_t min, int32_t max,
                              int32_t defaut) {
  int32_t n = defaut;
  if (argc >= 1) n = argv[0].a_type == A_LONG ? static_cast<int32_t>(argv[0].a_w.w_long) : 0;
  if (n < min || n > max) {
    n = defaut;
    object_error(ob, ERR_NB_HP, defaut);
  }
  return n;
}

// The coordinate type named by a symbol argument a (NULL: absent): 0 for
// a name starting with p, 2 with s where spherique allows it, 1 for c or
// an absent argument; anything else is cartesian with the type line.
inline int32_t type_repere_argument(t_object* ob, const t_atom* a, bool spherique = false) {
  if (!a) return 1;
  const char premiere = a->a_type == A_SYM ? a->a_w.w_sym->s_name[0] : '\0';
  if (premiere == 'p') return 0;
  if (spherique && premiere == 's') return 2;
  if (premiere != 'c') object_error(ob, ERR_TYPE);
  return 1;
}

// The signal/control symbol that older versions took at argv[place]: it
// gets a line saying it has no effect. Returns the place of the argument
// that follows it, or place when there is none.
inline long place_apres_signal(t_object* ob, long argc, const t_atom* argv, long place) {
  if (argc <= place || argv[place].a_type != A_SYM) return place;
  object_error(ob, ERR_SIGNAL);
  return place + 1;
}

// A magnitude argument a (NULL: absent): |a| in single precision; defaut
// when a is absent or not a number, and with a line when |a| is not finite
// (non_fini) or not above 1e-6 (nul). Through double, so that the most
// negative integer has a magnitude too.
inline float grandeur_argument(t_object* ob, const t_atom* a, float defaut, const char* non_fini, const char* nul) {
  if (!a || (a->a_type != A_LONG && a->a_type != A_FLOAT)) return defaut;
  const double v = a->a_type == A_LONG ? static_cast<double>(a->a_w.w_long) : a->a_w.w_float;
  const float g = static_cast<float>(std::fabs(v));
  if (!std::isfinite(g)) {
    object_error(ob, non_fini);
    return defaut;
  }
  if (static_cast<double>(g) <= 1e-6) {
    object_error(ob, nul);
    return defaut;
  }
  return g;
}

// A count argument: an integer, or a float truncated towards zero and
// saturated; anything else, NaN included, gives sinon.
inline int32_t compte_argument(const t_atom& a, int32_t sinon) {
  if (a.a_type == A_LONG) return static_cast<int32_t>(a.a_w.w_long);
  if (a.a_type == A_FLOAT) return tronquer(static_cast<double>(a.a_w.w_float), sinon);
  return sinon;
}

// A number argument as a double; 0 for anything that is not a number.
inline double nombre_argument(const t_atom& a) {
  if (a.a_type == A_LONG) return static_cast<double>(a.a_w.w_long);
  if (a.a_type == A_FLOAT) return static_cast<double>(a.a_w.w_float);
  return 0.0;
}

// argv[i] when it is an integer, else defaut.
inline int32_t entier_argument(long argc, const t_atom* argv, long i, int32_t defaut) {
  return argc > i && argv[i].a_type == A_LONG ? static_cast<int32_t>(argv[i].a_w.w_long) : defaut;
}

// A glide length in samples from ms times the host's rate (each class
// forms that product in its own arithmetic), truncated, saturated to the
// int32 range and never below one sample.
inline int32_t echantillons(double ms_fois_sr) {
  const double n = std::trunc(ms_fois_sr / 1000.0);
  if (!(n >= 1.0)) return 1;
  return n >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(n);
}

// The record's inlets (nb_entrees, signal) and n signal outlets. False
// when an outlet cannot be made: the object is then given up (abandonner)
// and must not be used.
template <class Objet>
bool creer_entrees_sorties(Objet* x, long nb_entrees, int n, const char* erreur_memoire) {
  z_dsp_setup(&x->entete, nb_entrees);
  for (int k = 0; k < n; ++k)
    if (!outlet_new(x, "signal")) {
      abandonner(x, erreur_memoire);
      return false;
    }
  return true;
}

// A new record's glide state (the fields that noyau::glisse::chemin_controle
// reads): n gains at 0, no targets published, none yet seen at rest.
template <class Objet>
void initialiser_glissement(Objet* x, int n) {
  for (int k = 0; k < n; ++k) x->gain_courant[k] = 0.0f;
  x->cibles_publiees = 0;
  x->cibles_au_repos = UINT64_MAX;
  x->nb_hp_au_repos = 0;
}

// True when v is a coordinate the record can hold: NaN, the infinities and
// doubles beyond float range are refused, with the line.
template <class Objet>
bool coordonnee_finie(Objet* x, double v) {
  if (std::isfinite(static_cast<float>(v))) return true;
  object_error(&x->entete.z_ob, ERR_NON_FINI);
  return false;
}

// A magnitude set by message (an offset, a radius): true with *g = v in
// single precision when v is above 1e-6 and a float holds it; otherwise
// false with nul's line (v at most 1e-6) or non_fini's (NaN, or beyond
// float range).
inline bool grandeur_message(t_object* ob, double v, const char* nul, const char* non_fini, float* g) {
  if (std::isnan(v) || (v > 1e-6 && !std::isfinite(static_cast<float>(v)))) {
    object_error(ob, non_fini);
    return false;
  }
  if (!(v > 1e-6)) {
    object_error(ob, nul);
    return false;
  }
  *g = static_cast<float>(v);
  return true;
}

// "float" at a class's position inlets 1 and 2: a value that fini accepts
// (fini reports the others) is held for its inlet unless a signal is
// connected there, and goes to recoit_x (inlet 1) or recoit_y (inlet 2).
// Other inlets take no float.
template <class Objet>
void recoit_float_position(Objet* x, double v, bool (*fini)(Objet*, double), void (*recoit_x)(Objet*, double),
                           void (*recoit_y)(Objet*, double)) {
  const long inlet = proxy_getinlet(&x->entete.z_ob);
  if (inlet != 1 && inlet != 2) return;
  if (!fini(x, v)) return;
  if (inlet == 1) {
    if (!lire(x->entree_connectee[1])) ecrire(x->val_entree1, static_cast<float>(v));
    recoit_x(x, v);
  } else {
    if (!lire(x->entree_connectee[2])) ecrire(x->val_entree2, static_cast<float>(v));
    recoit_y(x, v);
  }
}

// "change_type": a symbol starting with p makes the coordinates polar (0),
// with c cartesian (1), and in a class that has them (Spherique) with s
// spherical (2); anything else keeps them, with a line. Returns the type
// now in force.
template <bool Spherique = false, class Objet>
int32_t changer_type_repere(Objet* x, const t_symbol* s) {
  const char premiere = s && s->s_name ? s->s_name[0] : '\0';
  if (premiere == 'p')
    ecrire(x->type_repere, 0);
  else if (premiere == 'c')
    ecrire(x->type_repere, 1);
  else if (Spherique && premiere == 's')
    ecrire(x->type_repere, 2);
  else
    object_error(&x->entete.z_ob, "type de repere inconnu.");
  return x->type_repere;
}

// A loudspeaker placement message: argv holds par numbers (1 or 2) for
// each of the first nb_groupes loudspeakers in turn, and may end inside a
// group. It is refused whole, with non_fini's line, when a number that it
// would read is not finite. Otherwise each group, once its numbers are
// read, goes to placer(k, atomes, n), n being 1 only for a short last
// group. Reading stops at the first element that is not a number, with
// the line textes[its place in the group], and keeps the groups already
// placed. Returns true when the whole list was read: the caller then
// recomputes what follows from the ring.
template <class F>
bool parcourir_placements(t_object* ob, long argc, const t_atom* argv, long nb_groupes, int par,
                     const char* const (&textes)[2], const char* non_fini, F placer) {
  auto est_nombre = [](const t_atom& a) { return a.a_type == A_LONG || a.a_type == A_FLOAT; };
  const long lus = argc < par * nb_groupes ? argc : par * nb_groupes;
  for (long i = 0; i < lus && est_nombre(argv[i]); ++i)
    if (argv[i].a_type == A_FLOAT && !std::isfinite(static_cast<float>(argv[i].a_w.w_float))) {
      object_error(ob, non_fini);
      return false;
    }
  for (long k = 0; par * k < lus; ++k) {
    const t_atom* groupe = argv + par * k;
    int n = 0;
    for (; n < par && par * k + n < lus; ++n)
      if (!est_nombre(groupe[n])) {
        object_error(ob, textes[n]);
        return false;
      }
    placer(static_cast<int>(k), groupe, n);
  }
  return true;
}

// "mute_sig": a non-zero i makes the perform routines ignore the position
// signals.
template <class Objet>
void muter_entrees_signal(Objet* x, t_atom_long i) {
  ecrire(x->entrees_muettes, i != 0 ? 1 : 0);
}

// The assist text: an inlet's line from aides (nb of them; a null entry
// or an index past them leaves text as it is), every outlet "(Signal) Out
// N" counted from 1.
inline void assister(long kind, long index, char* text, const char* const* aides, long nb) {
  if (kind == ASSIST_INLET) {
    if (index >= 0 && index < nb && aides[index]) std::snprintf(text, ASSIST_TEXT_MAX, "%s", aides[index]);
  } else {
    std::snprintf(text, ASSIST_TEXT_MAX, "(Signal) Out %ld",
                  static_cast<long>(static_cast<unsigned long>(index) + 1UL));
  }
}

// The assist text of a class whose inlets are the source and its position
// (abscissa and ordinate when cartesian, type_repere 1, else distance and
// angle), then hauteur's line for a fourth inlet when given.
inline void assister_source(int32_t type_repere, long kind, long index, char* text, const char* hauteur = nullptr) {
  const bool cartesien = type_repere == 1;
  const char* const aides[] = {
      "(Signal) Mono Source input",
      cartesien ? "(Signal/float) Abscissa of the Source" : "(Signal/float) Distance of the Source",
      cartesien ? "(Signal/float) Ordinate of the Source" : "(Signal/float) Angle of the Source", hauteur};
  assister(kind, index, text, aides, 4);
}

// The source that a multi-source class's list names: its first element,
// an integer 1..nb_sources, in a list of two or more elements that arrived
// at inlet 0. Returns it from 0, or -1 for a list to ignore without a
// line.
inline int source_de_liste(t_object* ob, long argc, const t_atom* argv, int nb_sources) {
  if (proxy_getinlet(ob) != 0 || argc < 2 || argv[0].a_type != A_LONG) return -1;
  const t_atom_long source = argv[0].a_w.w_long;
  return source >= 1 && source <= nb_sources ? static_cast<int>(source - 1) : -1;
}

// The assist text of a multi-source class: inlet 0 takes the messages,
// inlet j >= 1 source j; every outlet "(Signal) Out N".
inline void assister_sources(long kind, long index, char* text) {
  if (kind == ASSIST_INLET && index >= 1)
    std::snprintf(text, ASSIST_TEXT_MAX, "(Signal) Source input %ld", index);
  else if (kind == ASSIST_INLET && index == 0)
    std::snprintf(text, ASSIST_TEXT_MAX, "%s", "(list) Coordinates list, various msgs");
  else
    assister(kind, index, text, nullptr, 0);
}

// get_info's first lines: its title on the object, the coordinate type
// (type_repere 1 cartesian, else polar) and whether the position signals
// count (muettes 0).
inline void informer_debut(t_object* ob, const char* titre, int32_t type_repere, int32_t muettes) {
  object_post(ob, "%s", titre);
  post(type_repere == 1 ? "   coordonnees cartesiennes," : "   coordonnees polaires,");
  post(muettes == 0 ? "   avec entrees signal actives," : "   avec entrees signal inactives,");
}

// get_info's line of the interpolation time, in whole ms.
inline void informer_temps(int ms) { post("   temps d'interpolation (pour le controle)  = %d ms,", ms); }

// get_info's last lines: the n loudspeakers, each at position(k) = {x, y}
// for k < n, and the closing line.
template <class F>
void informer_hp(int n, F position) {
  post("   nombre de haut-parleurs = %d,", n);
  post("   position des haut-parleurs:");
  for (int k = 1; k <= n; ++k) {
    const auto [x, y] = position(k - 1);
    post(k < n ? "      hp n\xA1" "%d: %f.x + %f.y," : "      hp n\xA1" "%d: %f.x + %f.y.", k, x, y);
  }
  post("      ***");
}

}  // namespace noyau
