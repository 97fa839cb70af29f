// The orvel~ class: creation, free, whole-object messages and registration.
#include "kernel/atomics.h"
#include "kernel/registration.h"
#include "orvel~/loi.h"
#include "orvel~/orvel.h"

#include <cmath>
#include <utility>

namespace {

// Creates, describes, frees and registers the object. main fills the class pointer from which
// orvel_tilde_new allocates, so registration has to come first. Creation reads the arguments,
// builds the ring and its matrices, then sends a first position through orvel_tilde_recoit_x, so
// gain targets exist before any message arrives.
t_class* orvel_tilde_class = nullptr;

const char* const ERR_RAYON = "Pas de rayon de disque centrale nul s'il vous plait.";
const char* const ERR_RAYON_NON_FINI = "le rayon doit etre un nombre fini.";
const char* const ERR_MEMOIRE = "memoire insuffisante, l'objet orvel~ n'est pas cree.";

constexpr int NB_HP_DEFAUT = 4;
constexpr float RAYON_DEFAUT = 0.5f;
constexpr int MS_DEFAUT = 10;

}  // namespace

void* orvel_tilde_new(t_symbol*, long argc, t_atom* argv) {
  auto* x = noyau::allouer<t_orvel_tilde>(orvel_tilde_class, ERR_MEMOIRE);
  if (!x) return nullptr;
  t_object* ob = &x->entete.z_ob;

  // The count must not exceed ORVEL_MAX_HP, the size of the record's per-loudspeaker arrays.
  const int32_t n = noyau::nb_hp_argument(ob, argc, argv, 3, ORVEL_MAX_HP, NB_HP_DEFAUT);
  x->nb_hp = x->nb_sorties = n;

  x->type_repere = noyau::type_repere_argument(ob, argc >= 2 ? &argv[1] : nullptr);
  // The radius, then the time; a symbol before them is the old signal
  // argument.
  const long place = noyau::place_apres_signal(ob, argc, argv, 2);
  x->rayon_disque =
      noyau::grandeur_argument(ob, argc > place ? &argv[place] : nullptr, RAYON_DEFAUT, ERR_RAYON_NON_FINI, ERR_RAYON);
  const int32_t ms = noyau::entier_argument(argc, argv, place + 1, MS_DEFAUT);
  // Milliseconds times samples per second gives thousandths of a sample: 10 ms at 48000 Hz makes
  // 480000, that is 480 samples.
  x->nb_ech_interp = noyau::echantillons(static_cast<double>(static_cast<float>(ms) * sys_getsr()));

  noyau::initialiser_glissement(x, n);
  x->entrees_muettes = 0;
  x->val_entree1 = x->val_entree2 = 0.0f;
  x->y = 1.0f;
  x->teta = 1.5708f;

  orvel_tilde_anneau_defaut(x, n);
  orvel_tilde_init_hp_mat(x);
  // Comes after the radius, glide length, ring and matrices, as the targets are computed from
  // them. Both modes start at the same point: x = 0 with the stored y = 1, or distance 1 at the
  // stored 1.5708 radians.
  orvel_tilde_recoit_x(x, x->type_repere == 1 ? 0.0 : 1.0);

  x->table_cos = reinterpret_cast<float*>(sysmem_newptr(ORVEL_TAILLE_TABLE * sizeof(float)));
  if (!x->table_cos) return noyau::abandonner(x, ERR_MEMOIRE);
  orvel_tilde_remplir_table_cos(x->table_cos);
  return noyau::creer_entrees_sorties(x, 3, n, ERR_MEMOIRE) ? x : nullptr;
}

void orvel_tilde_dest(t_orvel_tilde* x) {
  // The object leaves the signal chain first, so that no audio routine can still read the memory
  // freed below.
  z_dsp_free(&x->entete);
  sysmem_freeptr(x->table_cos);
  x->table_cos = nullptr;
}

void orvel_tilde_informations(t_orvel_tilde* x) {
  noyau::informer_debut(&x->entete.z_ob, "Info Orvel~: ", x->type_repere, lire(x->entrees_muettes));
  post("   rayon du disque central = %f,", static_cast<double>(x->rayon_disque));
  // Widened to 64 bits because the product overflows 32 bits beyond 2147483 samples. 480 samples
  // at 48000 Hz give 10 ms.
  const float ms = static_cast<float>(static_cast<int64_t>(x->nb_ech_interp) * 1000) / sys_getsr();
  // Casting a NaN or an out-of-range float to int is undefined; the negated comparison catches the
  // NaN as well.
  noyau::informer_temps(!(std::fabs(ms) < 2147483647.0f) ? (std::isnan(ms) ? 0 : (ms > 0 ? INT32_MAX : INT32_MIN))
                                                          : static_cast<int>(ms));
  noyau::informer_hp(x->nb_hp, [x](int k) {
    return std::pair{static_cast<double>(x->x_hp[k]), static_cast<double>(x->y_hp[k])};
  });
}

void orvel_tilde_assist(t_orvel_tilde* x, void*, long kind, long index, char* text) {
  noyau::assister_source(x->type_repere, kind, index, text);
}

extern "C" __attribute__((visibility("default"))) int main(void) {
  using noyau::fonction;
  // Each type tag must agree with its handler's parameters: A_GIMME passes a symbol, a count and
  // atoms, A_FLOAT a double. A_CANT keeps a method from being sent as a patcher message.
  const noyau::methode methodes[] = {
      {fonction(orvel_tilde_dsp), "dsp", A_CANT},
      {fonction(orvel_tilde_dsp64), "dsp64", A_CANT},
      {fonction(orvel_tilde_recoit_liste), "list", A_GIMME},
      {fonction(orvel_tilde_recoit_float), "float", A_FLOAT},
      {fonction(orvel_tilde_initialiser_nb_hp), "set_nb_hp", A_LONG},
      {fonction(noyau::muter_entrees_signal<t_orvel_tilde>), "mute_sig", A_LONG},
      {fonction(orvel_tilde_changer_type_repere), "change_type", A_SYM},
      {fonction(orvel_tilde_teta_positionner_hp), "a_setpos", A_GIMME},
      {fonction(orvel_tilde_xy_positionner_hp), "xy_setpos", A_GIMME},
      {fonction(orvel_tilde_dist_teta_positionner_hp), "ra_setpos", A_GIMME},
      {fonction(orvel_tilde_changer_rayon_disq_centrale), "set_disc", A_FLOAT},
      {fonction(orvel_tilde_informations), "get_info", A_NOTHING},
      {fonction(orvel_tilde_assist), "assist", A_CANT},
      {fonction(orvel_tilde_inspecter), "inspect", A_CANT},
  };
  orvel_tilde_class = noyau::enregistrer("orvel~", orvel_tilde_new, orvel_tilde_dest, methodes,
                                         {"\"orvel~\" : panoramique par paires sur un anneau de 3 a 64 haut-parleurs,",
                                          "   avec une loi en 1/distance et un disque central de diffusion."});
  return 0;
}
