// The halmo~ class: creation, free, whole-object messages and registration.
#include "halmo~/halmo.h"
#include "kernel/atomics.h"
#include "kernel/registration.h"
#include "halmo~/loi.h"

#include <cmath>
#include <utility>

namespace {

// Creates and frees the object, prints its state and registers its messages with the host. main
// has to run first, since creation allocates from the class it stores. Creation settles the
// arguments, then the memory, then the ring and table, and only then applies a source position,
// which needs them all.
t_class* halmo_tilde_class = nullptr;

const char* const ERR_MEMOIRE = "memoire insuffisante, l'objet halmo~ n'est pas cree.";

constexpr int NB_HP_DEFAUT = 4;
constexpr float OFFSET_DEFAUT = 0.3f;
constexpr int MS_DEFAUT = 10;

// A whole number of ms from a float, saturated; NaN gives 0.
int saturer(double v) {
  // NaN fails both comparisons below and would reach the cast, where its conversion is undefined.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int>(v);
}

}  // namespace

void* halmo_tilde_new(t_symbol*, long argc, t_atom* argv) {
  auto* x = noyau::allouer<t_halmo_tilde>(halmo_tilde_class, ERR_MEMOIRE);
  if (!x) return nullptr;
  t_object* ob = &x->entete.z_ob;

  const int32_t n = noyau::nb_hp_argument(ob, argc, argv, 2, HALMO_MAX_HP, NB_HP_DEFAUT);
  // nb_sorties stays at this value, while set_nb_hp may later move nb_hp between 2 and it.
  x->nb_hp = x->nb_sorties = n;

  x->type_repere = noyau::type_repere_argument(ob, argc >= 2 ? &argv[1] : nullptr);
  // The offset, then the time; a symbol before them is the old signal
  // argument.
  const long place = noyau::place_apres_signal(ob, argc, argv, 2);
  x->offset = noyau::grandeur_argument(ob, argc > place ? &argv[place] : nullptr, OFFSET_DEFAUT,
                                       HALMO_ERR_OFFSET_NON_FINI, HALMO_ERR_OFFSET);
  const int32_t ms = noyau::entier_argument(argc, argv, place + 1, MS_DEFAUT);
  // At 44100 Hz, 10 ms is 441 samples.
  x->nb_ech_interp = noyau::echantillons(static_cast<double>(sys_getsr()) * ms);

  noyau::initialiser_glissement(x, HALMO_MAX_HP);
  x->entrees_muettes = 0;
  x->val_entree1 = x->val_entree2 = 0.0f;
  // These are the second coordinates; recoit_x below supplies the first. Cartesian (0, 1) and
  // polar distance 1 at 1.5708 radians are the same starting point, to rounding.
  x->y = 1.0f;
  x->teta = 1.5708f;

  // One block: cos_hp, sin_hp, then the table.
  const long taille = static_cast<long>((2 * n + HALMO_TAILLE_TABLE) * sizeof(float));
  // For n = 4 this is 2 * 4 + 4096 = 4104 floats. The ring and table are written through these
  // pointers, so the null test must come before either is filled.
  x->cos_hp = reinterpret_cast<float*>(sysmem_newptr(taille));
  if (!x->cos_hp) return noyau::abandonner(x, ERR_MEMOIRE);
  x->sin_hp = x->cos_hp + n;
  x->table_cos = x->cos_hp + 2 * n;
  halmo_tilde_anneau_defaut(x, n);
  halmo_tilde_remplir_table_cos(x->table_cos);
  // Comes after the ring, offset and glide length are set, as the first gain targets depend on
  // them.
  halmo_tilde_recoit_x(x, x->type_repere == 1 ? 0.0 : 1.0);

  return noyau::creer_entrees_sorties(x, 3, n, ERR_MEMOIRE) ? x : nullptr;
}

void halmo_tilde_dest(t_halmo_tilde* x) {
  // Taken off the signal chain first, because the perform routine reads the block freed next.
  z_dsp_free(&x->entete);
  // sin_hp and table_cos point into this same block, so it is freed once, through its start.
  sysmem_freeptr(x->cos_hp);
  x->cos_hp = x->sin_hp = x->table_cos = nullptr;
}

void halmo_tilde_informations(t_halmo_tilde* x) {
  noyau::informer_debut(&x->entete.z_ob, "Info Halmo~ : ", x->type_repere, lire(x->entrees_muettes));
  post("   offset                 = %f,", static_cast<double>(x->offset));
  // The reverse of the conversion at creation: 441 * 1000 / 44100 = 10 ms. The product is 64-bit
  // because it would overflow an int32_t beyond 2147483 samples, and a rate of 0 gives an infinity
  // that saturer caps.
  noyau::informer_temps(
      saturer(static_cast<double>(static_cast<int64_t>(x->nb_ech_interp) * 1000) / static_cast<double>(sys_getsr())));
  // Shown as x and y: distance 2 at a quarter turn prints as about (0, 2).
  noyau::informer_hp(x->nb_hp, [x](int k) {
    const double d = x->dist_hp[k], teta = x->teta_hp[k];
    return std::pair{d * std::cos(teta), d * std::sin(teta)};
  });
}

void halmo_tilde_assist(t_halmo_tilde* x, void*, long kind, long index, char* text) {
  noyau::assister_source(x->type_repere, kind, index, text);
}

extern "C" __attribute__((visibility("default"))) int main(void) {
  using noyau::fonction;
  // Each tag must match its handler's parameters: A_FLOAT passes a double, A_LONG a t_atom_long,
  // and A_GIMME the raw atoms, which the handler checks itself. A_CANT marks methods that the host
  // calls and a patch cannot.
  const noyau::methode methodes[] = {
      {fonction(halmo_tilde_dsp), "dsp", A_CANT},
      {fonction(halmo_tilde_dsp64), "dsp64", A_CANT},
      {fonction(halmo_tilde_recoit_liste), "list", A_GIMME},
      {fonction(halmo_tilde_recoit_float), "float", A_FLOAT},
      {fonction(halmo_tilde_initialiser_nb_hp), "set_nb_hp", A_LONG},
      {fonction(halmo_tilde_teta_positionner_hp), "a_setpos", A_GIMME},
      {fonction(halmo_tilde_dist_teta_positionner_hp), "ra_setpos", A_GIMME},
      {fonction(halmo_tilde_xy_positionner_hp), "xy_setpos", A_GIMME},
      {fonction(halmo_tilde_changer_offset), "set_offset", A_FLOAT},
      {fonction(noyau::muter_entrees_signal<t_halmo_tilde>), "mute_sig", A_LONG},
      {fonction(halmo_tilde_changer_type_repere), "change_type", A_SYM},
      {fonction(halmo_tilde_informations), "get_info", A_NOTHING},
      {fonction(halmo_tilde_assist), "assist", A_CANT},
      {fonction(halmo_tilde_inspecter), "inspect", A_CANT},
  };
  halmo_tilde_class = noyau::enregistrer(
      "halmo~", halmo_tilde_new, halmo_tilde_dest, methodes,
      {"\"halmo~\" : panoramique ambisonique d'ordre 1 sur un anneau de 2 a 64 haut-parleurs,",
       "   avec un offset qui regle l'etalement de la source au centre."});
  return 0;
}
