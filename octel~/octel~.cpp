// The octel~ class: creation, free, whole-object messages and registration.
#include "kernel/atomics.h"
#include "loi.h"
#include "octel.h"

#include <cmath>
#include <cstdio>

namespace {

t_class* octel_tilde_class = nullptr;

const char* const ERR_TYPE = "erreur dans le type des coordonnees, elles sont cartesiennes par defaut.";
const char* const ERR_SIGNAL = "l'argument signal/controle est sans effet dans cette version.";
const char* const ERR_MEMOIRE = "memoire insuffisante, l'objet octel~ n'est pas cree.";

// The block: four arrays of direction cosines, then the cosine table.
constexpr long TAILLE_BLOC = (4 * OCTEL_NB_HP + T_COS) * static_cast<long>(sizeof(float));

// A time in samples from a count of ms at the host's rate, saturated to the
// int32 range and never below one sample.
int32_t echantillons(int32_t ms, float sr) {
  const double n = std::trunc(static_cast<double>(static_cast<float>(ms) * sr) / 1000.0);
  if (!(n >= 1.0)) return 1;
  return n >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(n);
}

// The offset argument: the magnitude of a number, 0.3 when absent or not a
// number; 0.3 with an error line when it is not finite or not above 1e-6.
float offset_argument(t_octel_tilde* x, const t_atom* a) {
  if (!a || (a->a_type != A_LONG && a->a_type != A_FLOAT)) return OFFSET;
  // Through double, so that the most negative int has a magnitude too.
  const double v = a->a_type == A_LONG ? static_cast<double>(a->a_w.w_long) : a->a_w.w_float;
  const float o = static_cast<float>(std::fabs(v));
  if (!std::isfinite(o)) {
    object_error(&x->entete.z_ob, OCTEL_ERR_OFFSET_NON_FINI);
    return OFFSET;
  }
  if (!(static_cast<double>(o) > EPSILON)) {
    object_error(&x->entete.z_ob, OCTEL_ERR_OFFSET);
    return OFFSET;
  }
  return o;
}

// Fixed layout, its direction cosines and the cosine table.
void initialiser_hp(t_octel_tilde* x, float* bloc) {
  for (int i = 0; i < OCTEL_NB_HP; ++i) {
    x->teta_hp[i] = octel_teta_hp(i);
    x->phi_hp[i] = octel_phi_hp(i);
  }
  x->cos_hp = bloc;
  x->sin_hp = bloc + OCTEL_NB_HP;
  x->cos_phi_hp = bloc + 2 * OCTEL_NB_HP;
  x->sin_phi_hp = bloc + 3 * OCTEL_NB_HP;
  x->table_cos = bloc + 4 * OCTEL_NB_HP;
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
  auto* x = static_cast<t_octel_tilde*>(object_alloc(octel_tilde_class));
  if (!x) {
    object_error(nullptr, ERR_MEMOIRE);
    return nullptr;
  }
  t_object* ob = &x->entete.z_ob;

  x->type_repere = 1;
  if (argc >= 1) {
    const char premiere = argv[0].a_type == A_SYM ? argv[0].a_w.w_sym->s_name[0] : '\0';
    if (premiere == 'p')
      x->type_repere = 0;
    else if (premiere == 's')
      x->type_repere = 2;
    else if (premiere != 'c')
      object_error(ob, ERR_TYPE);
  }

  long place = 1;  // of the offset; the time follows it
  if (argc >= 2 && argv[1].a_type == A_SYM) {
    object_error(ob, ERR_SIGNAL);
    place = 2;
  }
  x->offset = offset_argument(x, argc > place ? &argv[place] : nullptr);
  const int32_t ms =
      argc > place + 1 && argv[place + 1].a_type == A_LONG ? argv[place + 1].a_w.w_long : DTIME;
  x->nb_ech_interp = echantillons(ms, sys_getsr());

  for (int i = 0; i < OCTEL_NB_HP; ++i) x->gain_courant[i] = 0.0f;
  x->cibles_publiees = 0;
  x->cibles_au_repos = UINT64_MAX;
  x->nb_hp_au_repos = 0;
  x->entrees_muettes = 0;
  x->val_entree1 = x->val_entree2 = x->val_entree3 = 0.0f;
  x->dist = 0.0f;
  x->z = 0.0f;
  x->y = 1.0f;
  x->teta = x->phi = Phidefaut;

  float* bloc = reinterpret_cast<float*>(sysmem_newptr(TAILLE_BLOC));
  if (!bloc) {
    object_error(ob, ERR_MEMOIRE);
    object_free(x);
    return nullptr;
  }
  initialiser_hp(x, bloc);
  octel_tilde_recoit_x(x, x->type_repere == 0 ? 1.0 : 0.0);

  z_dsp_setup(&x->entete, 4);
  for (int i = 0; i < OCTEL_NB_HP; ++i)
    if (!outlet_new(x, "signal")) {
      object_error(ob, ERR_MEMOIRE);
      object_free(x);
      return nullptr;
    }
  return x;
}

void octel_tilde_dest(t_octel_tilde* x) {
  z_dsp_free(&x->entete);
  sysmem_freeptr(x->cos_hp);
  x->cos_hp = x->sin_hp = x->cos_phi_hp = x->sin_phi_hp = x->table_cos = nullptr;
}

void octel_tilde_muter_entrees_signal(t_octel_tilde* x, t_atom_long i) {
  ecrire(x->entrees_muettes, i != 0 ? 1 : 0);
}

void octel_tilde_assist(t_octel_tilde* x, void*, long kind, long index, char* text) {
  if (kind == ASSIST_INLET) {
    const int32_t type = x->type_repere;
    const char* aide = nullptr;
    if (index == 0) aide = "(Signal) Mono Source input";
    if (index == 1) aide = type == 1 ? "(Signal/float) Abscissa of the Source" : "(Signal/float) Distance of the Source";
    if (index == 2) aide = type == 1 ? "(Signal/float) Ordinate of the Source" : "(Signal/float) Angle of the Source";
    if (index == 3)
      aide = type == 2 ? "(Signal/float) elevation angle of the source." : "(Signal/float) height of the source.";
    if (aide) std::snprintf(text, ASSIST_TEXT_MAX, "%s", aide);
  } else {
    std::snprintf(text, ASSIST_TEXT_MAX, "(Signal) Out %ld",
                  static_cast<long>(static_cast<unsigned long>(index) + 1UL));
  }
}

extern "C" __attribute__((visibility("default"))) int main(void) {
  t_class* c = class_new("octel~", reinterpret_cast<method>(octel_tilde_new),
                         reinterpret_cast<method>(octel_tilde_dest), sizeof(t_octel_tilde), nullptr,
                         A_GIMME, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(octel_tilde_dsp), "dsp", A_CANT, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(octel_tilde_dsp64), "dsp64", A_CANT, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(octel_tilde_recoit_liste), "list", A_GIMME, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(octel_tilde_recoit_float), "float", A_FLOAT, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(octel_tilde_changer_offset), "set_offset", A_FLOAT, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(octel_tilde_muter_entrees_signal), "mute_sig", A_LONG, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(octel_tilde_changer_type_repere), "change_type", A_SYM, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(octel_tilde_assist), "assist", A_CANT, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(octel_tilde_inspecter), "inspect", A_CANT, A_NOTHING);

  post("\"octel~\" : panoramique en trois dimensions sur huit haut-parleurs");
  post("   plac\x8Es aux sommets d'un cube, avec un offset de diffusion au centre.");
  post("   Famille NORVAKIT: octel~, halmo~, orvel~, poly.halmo~.");
  post("   version 2.0");

  finder_addclass("NORVAKIT", "octel~");
  finder_addclass("NORVAKIT", "halmo~");
  finder_addclass("NORVAKIT", "orvel~");
  finder_addclass("NORVAKIT", "sornel~");
  finder_addclass("NORVAKIT", "brisel~");

  class_dspinit(c);
  class_register(gensym("box"), c);
  octel_tilde_class = c;
  return 0;
}
