// The octel~ class: creation, free, whole-object messages and registration.
#include "kernel/atomics.h"
#include "kernel/registration.h"
#include "octel~/loi.h"
#include "octel~/octel.h"

#include <cmath>

namespace {

// Builds each octel~ object around one memory block, holding direction cosines and a cosine table,
// that the signal path reads until the object is freed. Registration in main must come first,
// since creation allocates from the class it stores. Creation fills the record and the block, then
// sets the first position through octel_tilde_recoit_x, so the starting targets come from the same
// code as later messages.
t_class* octel_tilde_class = nullptr;

const char* const ERR_MEMOIRE = "memoire insuffisante, l'objet octel~ n'est pas cree.";

// The block: four arrays of direction cosines, then the cosine table.
constexpr long TAILLE_BLOC = (4 * OCTEL_NB_HP + T_COS) * static_cast<long>(sizeof(float));

// Fixed layout, its direction cosines and the cosine table.
void initialiser_hp(t_octel_tilde* x, float* bloc) {
  for (int i = 0; i < OCTEL_NB_HP; ++i) {
    x->teta_hp[i] = octel_teta_hp(i);
    x->phi_hp[i] = octel_phi_hp(i);
  }
  // Offsets count floats: the cosine arrays start at 0, 8, 16 and 24, the table at 32. They must
  // add up to TAILLE_BLOC.
  x->cos_hp = bloc;
  x->sin_hp = bloc + OCTEL_NB_HP;
  x->cos_phi_hp = bloc + 2 * OCTEL_NB_HP;
  x->sin_phi_hp = bloc + 3 * OCTEL_NB_HP;
  x->table_cos = bloc + 4 * OCTEL_NB_HP;
  // The signal path compares the magnitudes of these values bit for bit; a layout that is not this
  // cube loses its shared products.
  for (int i = 0; i < OCTEL_NB_HP; ++i) {
    x->cos_hp[i] = std::cos(x->teta_hp[i]);
    x->sin_hp[i] = std::sin(x->teta_hp[i]);
    x->cos_phi_hp[i] = std::cos(x->phi_hp[i]);
    x->sin_phi_hp[i] = std::sin(x->phi_hp[i]);
  }
  octel_remplir_table_cos(x->table_cos);
}

}  // namespace

void* octel_tilde_new(t_symbol*, long argc, t_atom* argv) {
  auto* x = noyau::allouer<t_octel_tilde>(octel_tilde_class, ERR_MEMOIRE);
  if (!x) return nullptr;
  t_object* ob = &x->entete.z_ob;

  x->type_repere = noyau::type_repere_argument(ob, argc >= 1 ? &argv[0] : nullptr, true);
  // The offset, then the time; a symbol before them is the old signal
  // argument.
  const long place = noyau::place_apres_signal(ob, argc, argv, 1);
  x->offset = noyau::grandeur_argument(ob, argc > place ? &argv[place] : nullptr, OFFSET, OCTEL_ERR_OFFSET_NON_FINI,
                                       OCTEL_ERR_OFFSET);
  const int32_t ms = noyau::entier_argument(argc, argv, place + 1, DTIME);
  // 20 ms at 44100 Hz passes 882000, a thousand times the 882 samples wanted.
  x->nb_ech_interp = noyau::echantillons(static_cast<double>(static_cast<float>(ms) * sys_getsr()));

  noyau::initialiser_glissement(x, OCTEL_NB_HP);
  x->entrees_muettes = 0;
  x->val_entree1 = x->val_entree2 = x->val_entree3 = 0.0f;
  x->dist = 0.0f;
  x->z = 0.0f;
  x->y = 1.0f;
  x->teta = x->phi = Phidefaut;

  float* bloc = reinterpret_cast<float*>(sysmem_newptr(TAILLE_BLOC));
  if (!bloc) return noyau::abandonner(x, ERR_MEMOIRE);
  initialiser_hp(x, bloc);
  // Must follow the setup above: the targets use the angles, offset and current gains, and the
  // steps divide by the glide length. Polar starts at distance 1, cartesian at (0, 1, 0),
  // spherical at distance 0, hence the centre.
  octel_tilde_recoit_x(x, x->type_repere == 0 ? 1.0 : 0.0);

  return noyau::creer_entrees_sorties(x, 4, OCTEL_NB_HP, ERR_MEMOIRE) ? x : nullptr;
}

void octel_tilde_dest(t_octel_tilde* x) {
  // Leaves the DSP chain before the block goes, as perform routines read it.
  z_dsp_free(&x->entete);
  // Frees all five arrays, since cos_hp is the block's start.
  sysmem_freeptr(x->cos_hp);
  x->cos_hp = x->sin_hp = x->cos_phi_hp = x->sin_phi_hp = x->table_cos = nullptr;
}

void octel_tilde_assist(t_octel_tilde* x, void*, long kind, long index, char* text) {
  // Reads the current type, so the text follows change_type.
  noyau::assister_source(x->type_repere, kind, index, text,
                         x->type_repere == 2 ? "(Signal/float) elevation angle of the source."
                                             : "(Signal/float) height of the source.");
}

extern "C" __attribute__((visibility("default"))) int main(void) {
  using noyau::fonction;
  const noyau::methode methodes[] = {
      {fonction(octel_tilde_dsp), "dsp", A_CANT},
      {fonction(octel_tilde_dsp64), "dsp64", A_CANT},
      {fonction(octel_tilde_recoit_liste), "list", A_GIMME},
      {fonction(octel_tilde_recoit_float), "float", A_FLOAT},
      {fonction(octel_tilde_changer_offset), "set_offset", A_FLOAT},
      {fonction(noyau::muter_entrees_signal<t_octel_tilde>), "mute_sig", A_LONG},
      {fonction(octel_tilde_changer_type_repere), "change_type", A_SYM},
      {fonction(octel_tilde_assist), "assist", A_CANT},
      {fonction(octel_tilde_inspecter), "inspect", A_CANT},
  };
  octel_tilde_class = noyau::enregistrer("octel~", octel_tilde_new, octel_tilde_dest, methodes,
                                         {"\"octel~\" : panoramique en trois dimensions sur huit haut-parleurs",
                                          "   plac\x8Es aux sommets d'un cube, avec un offset de diffusion au centre."});
  return 0;
}
