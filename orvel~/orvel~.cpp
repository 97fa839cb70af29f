// The orvel~ class: creation, free, whole-object messages and registration.
#include "kernel/atomics.h"
#include "loi.h"
#include "orvel.h"

#include <cmath>
#include <cstdio>

namespace {

t_class* orvel_tilde_class = nullptr;

const char* const ERR_NB_HP =
    "Il y a un probleme dans la declaration du nombre de haut-parleur, il est de %d par defaut.";
const char* const ERR_TYPE = "erreur dans le type des coordonnees, elles sont cartesiennes par defaut.";
const char* const ERR_SIGNAL = "l'argument signal/controle est sans effet dans cette version.";
const char* const ERR_RAYON = "Pas de rayon de disque centrale nul s'il vous plait.";
const char* const ERR_RAYON_NON_FINI = "le rayon doit etre un nombre fini.";
const char* const ERR_MEMOIRE = "memoire insuffisante, l'objet orvel~ n'est pas cree.";

constexpr int NB_HP_DEFAUT = 4;
constexpr float RAYON_DEFAUT = 0.5f;
constexpr int MS_DEFAUT = 10;

// A time in samples from a count of ms at the host's rate, saturated to the
// int32 range and never below one sample.
int32_t echantillons(int32_t ms, float sr) {
  const double n = std::trunc(static_cast<double>(static_cast<float>(ms) * sr) / 1000.0);
  if (!(n >= 1.0)) return 1;
  return n >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(n);
}

float rayon_argument(t_orvel_tilde* x, const t_atom* a) {
  if (!a || (a->a_type != A_LONG && a->a_type != A_FLOAT)) return RAYON_DEFAUT;
  const double v = a->a_type == A_LONG ? static_cast<double>(a->a_w.w_long) : a->a_w.w_float;
  const float r = static_cast<float>(std::fabs(v));
  if (!std::isfinite(r)) {
    object_error(&x->entete.z_ob, ERR_RAYON_NON_FINI);
    return RAYON_DEFAUT;
  }
  if (r <= 1e-6f) {
    object_error(&x->entete.z_ob, ERR_RAYON);
    return RAYON_DEFAUT;
  }
  return r;
}

}  // namespace

void* orvel_tilde_new(t_symbol*, long argc, t_atom* argv) {
  auto* x = static_cast<t_orvel_tilde*>(object_alloc(orvel_tilde_class));
  if (!x) {
    object_error(nullptr, ERR_MEMOIRE);
    return nullptr;
  }
  t_object* ob = &x->entete.z_ob;

  int32_t n = NB_HP_DEFAUT;
  if (argc >= 1) n = argv[0].a_type == A_LONG ? argv[0].a_w.w_long : 0;
  if (n < 3 || n > ORVEL_MAX_HP) {
    n = NB_HP_DEFAUT;
    object_error(ob, ERR_NB_HP, NB_HP_DEFAUT);
  }
  x->nb_hp = x->nb_sorties = n;

  x->type_repere = 1;
  if (argc >= 2) {
    const char premiere = argv[1].a_type == A_SYM ? argv[1].a_w.w_sym->s_name[0] : '\0';
    if (premiere == 'p')
      x->type_repere = 0;
    else if (premiere != 'c')
      object_error(ob, ERR_TYPE);
  }

  long place = 2;  // of the radius; the time follows it
  if (argc >= 3 && argv[2].a_type == A_SYM) {
    object_error(ob, ERR_SIGNAL);
    place = 3;
  }
  x->rayon_disque = rayon_argument(x, argc > place ? &argv[place] : nullptr);
  const int32_t ms = argc > place + 1 && argv[place + 1].a_type == A_LONG ? argv[place + 1].a_w.w_long : MS_DEFAUT;
  x->nb_ech_interp = echantillons(ms, sys_getsr());

  for (int k = 0; k < n; ++k) x->gain_courant[k] = 0.0f;
  x->cibles_publiees = 0;
  x->cibles_au_repos = UINT64_MAX;
  x->nb_hp_au_repos = 0;
  x->entrees_muettes = 0;
  x->val_entree1 = x->val_entree2 = 0.0f;
  x->y = 1.0f;
  x->teta = 1.5708f;

  orvel_tilde_anneau_defaut(x, n);
  orvel_tilde_init_hp_mat(x);
  orvel_tilde_recoit_x(x, x->type_repere == 1 ? 0.0 : 1.0);

  x->table_cos = reinterpret_cast<float*>(sysmem_newptr(ORVEL_TAILLE_TABLE * sizeof(float)));
  if (!x->table_cos) {
    object_error(ob, ERR_MEMOIRE);
    object_free(x);
    return nullptr;
  }
  orvel_tilde_remplir_table_cos(x->table_cos);

  z_dsp_setup(&x->entete, 3);
  for (int k = 0; k < n; ++k)
    if (!outlet_new(x, "signal")) {
      object_error(ob, ERR_MEMOIRE);
      object_free(x);
      return nullptr;
    }
  return x;
}

void orvel_tilde_dest(t_orvel_tilde* x) {
  z_dsp_free(&x->entete);
  sysmem_freeptr(x->table_cos);
  x->table_cos = nullptr;
}

void orvel_tilde_muter_entrees_signal(t_orvel_tilde* x, t_atom_long i) {
  ecrire(x->entrees_muettes, i != 0 ? 1 : 0);
}

void orvel_tilde_informations(t_orvel_tilde* x) {
  object_post(&x->entete.z_ob, "Info Orvel~: ");
  post(x->type_repere == 1 ? "   coordonnees cartesiennes," : "   coordonnees polaires,");
  post(lire(x->entrees_muettes) == 0 ? "   avec entrees signal actives," : "   avec entrees signal inactives,");
  post("   rayon du disque central = %f,", static_cast<double>(x->rayon_disque));
  const float ms = static_cast<float>(static_cast<int64_t>(x->nb_ech_interp) * 1000) / sys_getsr();
  const int affiche = !(std::fabs(ms) < 2147483647.0f) ? (std::isnan(ms) ? 0 : (ms > 0 ? INT32_MAX : INT32_MIN))
                                                         : static_cast<int>(ms);
  post("   temps d'interpolation (pour le controle)  = %d ms,", affiche);
  post("   nombre de haut-parleurs = %d,", x->nb_hp);
  post("   position des haut-parleurs:");
  for (int k = 1; k <= x->nb_hp; ++k)
    post(k < x->nb_hp ? "      hp n\xA1" "%d: %f.x + %f.y," : "      hp n\xA1" "%d: %f.x + %f.y.", k,
         static_cast<double>(x->x_hp[k - 1]), static_cast<double>(x->y_hp[k - 1]));
  post("      ***");
}

void orvel_tilde_assist(t_orvel_tilde* x, void*, long kind, long index, char* text) {
  if (kind == ASSIST_INLET) {
    const bool cartesien = x->type_repere == 1;
    const char* aide = nullptr;
    if (index == 0) aide = "(Signal) Mono Source input";
    if (index == 1) aide = cartesien ? "(Signal/float) Abscissa of the Source" : "(Signal/float) Distance of the Source";
    if (index == 2) aide = cartesien ? "(Signal/float) Ordinate of the Source" : "(Signal/float) Angle of the Source";
    if (aide) std::snprintf(text, ASSIST_TEXT_MAX, "%s", aide);
  } else {
    std::snprintf(text, ASSIST_TEXT_MAX, "(Signal) Out %ld",
                  static_cast<long>(static_cast<unsigned long>(index) + 1UL));
  }
}

extern "C" __attribute__((visibility("default"))) int main(void) {
  t_class* c = class_new("orvel~", reinterpret_cast<method>(orvel_tilde_new),
                         reinterpret_cast<method>(orvel_tilde_dest), sizeof(t_orvel_tilde), nullptr,
                         A_GIMME, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(orvel_tilde_dsp), "dsp", A_CANT, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(orvel_tilde_dsp64), "dsp64", A_CANT, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(orvel_tilde_recoit_liste), "list", A_GIMME, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(orvel_tilde_recoit_float), "float", A_FLOAT, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(orvel_tilde_initialiser_nb_hp), "set_nb_hp", A_LONG, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(orvel_tilde_muter_entrees_signal), "mute_sig", A_LONG, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(orvel_tilde_changer_type_repere), "change_type", A_SYM, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(orvel_tilde_teta_positionner_hp), "a_setpos", A_GIMME, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(orvel_tilde_xy_positionner_hp), "xy_setpos", A_GIMME, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(orvel_tilde_dist_teta_positionner_hp), "ra_setpos", A_GIMME, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(orvel_tilde_changer_rayon_disq_centrale), "set_disc", A_FLOAT, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(orvel_tilde_informations), "get_info", A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(orvel_tilde_assist), "assist", A_CANT, A_NOTHING);
  class_addmethod(c, reinterpret_cast<method>(orvel_tilde_inspecter), "inspect", A_CANT, A_NOTHING);

  post("\"orvel~\" : panoramique par paires sur un anneau de 3 a 64 haut-parleurs,");
  post("   avec une loi en 1/distance et un disque central de diffusion.");
  post("   Famille NORVAKIT: octel~, halmo~, orvel~, poly.halmo~.");
  post("   version 2.0");

  finder_addclass("NORVAKIT", "octel~");
  finder_addclass("NORVAKIT", "halmo~");
  finder_addclass("NORVAKIT", "orvel~");
  finder_addclass("NORVAKIT", "sornel~");
  finder_addclass("NORVAKIT", "brisel~");

  class_dspinit(c);
  class_register(gensym("box"), c);
  orvel_tilde_class = c;
  return 0;
}
