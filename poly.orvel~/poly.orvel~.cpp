// The poly.orvel~ class: creation, free and registration.
#include "kernel/atomics.h"
#include "kernel/registration.h"
#include "orvel~/anneau.h"
#include "orvel~/position.h"
#include "poly.orvel~/polyOrvel.h"

#include <cmath>

namespace {

t_class* polyOrvel_class = nullptr;

// Console texts, UTF-8.
const char* const ERR_RAYON_NON_FINI = "le rayon doit etre un nombre fini.";
const char* const ERR_MEMOIRE = "memoire insuffisante, l'objet poly.orvel~ n'est pas cree.";

constexpr int NB_HP_DEFAUT = 4;
constexpr double RAYON_DEFAUT = 0.5;
constexpr double MS_DEFAUT = 10.0;

// A new source at (0, 1), in silence: its first targets glide up from 0.
void initialiser_source(polyOrvel_source& p, int n) {
  for (int k = 0; k < n; ++k) p.gain_courant[k] = 0.0f;
  p.x = 0.0f;
  p.y = 1.0f;
  p.teta = 1.5708f;
  p.dist = 1.0f;
  p.cibles = 0;
}

}  // namespace

void* polyOrvel_new(t_symbol*, long argc, t_atom* argv) {
  auto* x = noyau::allouer<t_polyOrvel>(polyOrvel_class, ERR_MEMOIRE);
  if (!x) return nullptr;
  t_object* ob = &x->entete.z_ob;

  int32_t ns = argc >= 1 ? noyau::compte_argument(argv[0], 1) : 1;
  ns = ns <= 0 ? 1 : ns > POLYORVEL_MAX_SOURCES ? POLYORVEL_MAX_SOURCES : ns;
  int32_t n = argc >= 2 ? noyau::compte_argument(argv[1], NB_HP_DEFAUT) : NB_HP_DEFAUT;
  n = n < 3 ? 3 : n > ORVEL_MAX_HP ? ORVEL_MAX_HP : n;
  x->nb_sources = ns;
  x->sources = nullptr;
  x->plans = nullptr;
  x->nb_hp = x->nb_sorties = n;
  x->type_repere = noyau::type_repere_argument(ob, argc >= 3 ? &argv[2] : nullptr);

  // A radius of 1e-6 or less, or not a number, is the default; only one
  // that a float cannot hold is reported.
  double rayon = argc >= 4 ? std::fabs(noyau::nombre_argument(argv[3])) : RAYON_DEFAUT;
  if (!std::isfinite(static_cast<float>(rayon))) {
    object_error(ob, ERR_RAYON_NON_FINI);
    rayon = RAYON_DEFAUT;
  }
  x->rayon_disque = static_cast<double>(static_cast<float>(rayon)) > 1e-6 ? static_cast<float>(rayon)
                                                                          : static_cast<float>(RAYON_DEFAUT);
  // The product in single precision, as orvel~ forms it; anything but a
  // number gives 0 ms, one sample.
  const double ms = argc >= 5 ? noyau::nombre_argument(argv[4]) : MS_DEFAUT;
  x->nb_ech_interp = noyau::echantillons(static_cast<double>(static_cast<float>(ms) * sys_getsr()));

  x->gain_mix = 0.0;
  for (int j = 0; j <= POLYORVEL_MAX_SOURCES; ++j) x->entree_connectee[j] = 0;
  // The sources and their plans in one block; the free routine copes with
  // its absence.
  const long taille = static_cast<long>(ns) * static_cast<long>(sizeof(polyOrvel_source) + sizeof(polyOrvel_plan));
  char* bloc = sysmem_newptr(taille);
  if (!bloc) return noyau::abandonner(x, ERR_MEMOIRE);
  x->sources = reinterpret_cast<polyOrvel_source*>(bloc);
  x->plans = reinterpret_cast<polyOrvel_plan*>(bloc + ns * sizeof(polyOrvel_source));
  for (int j = 0; j < ns; ++j) {
    initialiser_source(x->sources[j], n);
    x->plans[j].nb_hp = 0;
  }
  orvel_anneau_defaut(x, n);
  orvel_init_hp_mat(x);
  // Cartesian (0, 1), or polar distance 1 at the starting angle.
  for (int j = 0; j < ns; ++j) {
    polyOrvel_source& p = x->sources[j];
    orvel_poser_x(p, x->type_repere, x->type_repere == 1 ? 0.0 : 1.0);
    polyOrvel_cibler(x, p);
  }

  if (!noyau::creer_entrees_sorties(x, ns + 1, n, ERR_MEMOIRE)) return nullptr;
  // The perform routines write outlets while later sources are still to be
  // read: the host must never give an outlet the memory of an inlet.
  x->entete.z_flags |= Z_NO_INPLACE;
  return x;
}

void polyOrvel_free(t_polyOrvel* x) {
  z_dsp_free(&x->entete);
  sysmem_freeptr(x->sources);
  x->sources = nullptr;
  x->plans = nullptr;
}

extern "C" __attribute__((visibility("default"))) int main(void) {
  using noyau::fonction;
  const noyau::methode methodes[] = {
      {fonction(polyOrvel_dsp), "dsp", A_CANT},
      {fonction(polyOrvel_dsp64), "dsp64", A_CANT},
      {fonction(polyOrvel_recoit_coords), "list", A_GIMME},
      {fonction(polyOrvel_initialiser_nb_hp), "set_nb_hp", A_LONG},
      {fonction(polyOrvel_changer_rayon_disq_centrale), "set_disc", A_FLOAT},
      {fonction(polyOrvel_muter_entrees_signal), "mute_sig", A_LONG},
      {fonction(polyOrvel_changer_type_repere), "change_type", A_SYM},
      {fonction(polyOrvel_teta_positionner_hp), "a_setpos", A_GIMME},
      {fonction(polyOrvel_xy_positionner_hp), "xy_setpos", A_GIMME},
      {fonction(polyOrvel_dist_teta_positionner_hp), "ra_setpos", A_GIMME},
      {fonction(polyOrvel_informations), "get_info", A_NOTHING},
      {fonction(polyOrvel_assist), "assist", A_CANT},
      {fonction(polyOrvel_inspecter), "inspect", A_CANT},
  };
  polyOrvel_class = noyau::enregistrer("poly.orvel~", polyOrvel_new, polyOrvel_free, methodes);
  return 0;
}
