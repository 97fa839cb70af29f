// The poly.halmo~ class: creation, free and registration.
#include "kernel/registration.h"
#include "poly.halmo~/loi.h"
#include "poly.halmo~/polyHalmo.h"

#include <cmath>
#include <new>

namespace {

t_class* polyHalmo_class = nullptr;

// Console texts, UTF-8.
const char* const ERR_OFFSET_NON_FINI = "l'offset doit etre un nombre fini.";
const char* const ERR_MEMOIRE = "memoire insuffisante, l'objet poly.halmo~ n'est pas cree.";

}  // namespace

void* polyHalmo_new(t_symbol*, long argc, t_atom* argv) {
  auto* x = noyau::allouer<t_polyHalmo>(polyHalmo_class, ERR_MEMOIRE);
  if (!x) return nullptr;
  t_object* ob = &x->entete.z_ob;
  for (int j = 0; j < POLYHALMO_MAX_SOURCES; ++j)
    x->fixes64.nhp[j] = x->fixes32.nhp[j] = x->glisse.nhp[j] = x->nhp_derniers[j] = 0;
  x->fixes64.repos = x->fixes32.repos = false;
  x->cibles_publiees = 0;
  x->compilations = 0;

  int32_t ns = argc >= 1 ? noyau::compte_argument(argv[0], 1) : 1;
  ns = ns <= 0 ? 1 : ns > POLYHALMO_MAX_SOURCES ? POLYHALMO_MAX_SOURCES : ns;
  const int32_t nb_hp = argc >= 2 ? noyau::compte_argument(argv[1], kt_halmo::Ndefaut) : kt_halmo::Ndefaut;

  const int type = noyau::type_repere_argument(ob, argc >= 3 ? &argv[2] : nullptr);

  double offset = argc >= 4 ? noyau::nombre_argument(argv[3]) : kt_halmo::OFFSET;
  if (!std::isfinite(offset)) {
    object_error(ob, ERR_OFFSET_NON_FINI);
    offset = kt_halmo::OFFSET;
  }
  const double ms = argc >= 5 ? noyau::nombre_argument(argv[4]) : kt_halmo::DTIME;

  // The free routine copes with a half-built object: nb_sources counts the
  // slots of `sources`, each null until its engine is ready.
  x->sources = reinterpret_cast<kt_halmo**>(sysmem_newptr(static_cast<long>(ns * sizeof(kt_halmo*))));
  if (!x->sources) return noyau::abandonner(x, ERR_MEMOIRE);
  x->nb_sources = ns;
  for (int j = 0; j < ns; ++j) x->sources[j] = nullptr;
  for (int j = 0; j < ns; ++j) {
    kt_halmo* moteur = new (std::nothrow) kt_halmo(nb_hp, type, offset, ms);
    if (!moteur || !moteur->isReady()) {
      delete moteur;
      return noyau::abandonner(x, ERR_MEMOIRE);
    }
    x->sources[j] = moteur;
  }

  x->nb_sorties = x->sources[0]->m_nbLoudSpeakerMax;
  if (!noyau::creer_entrees_sorties(x, ns + 1, x->nb_sorties, ERR_MEMOIRE)) return nullptr;
  // The perform routines read a slice's inputs before writing its outputs,
  // but the host is told never to share their memory anyway.
  x->entete.z_flags |= Z_NO_INPLACE;
  return x;
}

void polyHalmo_free(t_polyHalmo* x) {
  z_dsp_free(&x->entete);
  if (x->sources) {
    for (int j = 0; j < x->nb_sources; ++j) delete x->sources[j];
    sysmem_freeptr(x->sources);
    x->sources = nullptr;
  }
}

extern "C" __attribute__((visibility("default"))) int main(void) {
  using noyau::fonction;
  const noyau::methode methodes[] = {
      {fonction(polyHalmo_dsp), "dsp", A_CANT},
      {fonction(polyHalmo_dsp64), "dsp64", A_CANT},
      {fonction(polyHalmo_recoit_coords), "list", A_GIMME},
      {fonction(polyHalmo_initialiser_nb_hp), "set_nb_hp", A_LONG},
      {fonction(polyHalmo_changer_offset), "set_offset", A_FLOAT},
      {fonction(polyHalmo_muter_entrees_signal), "mute_sig", A_LONG},
      {fonction(polyHalmo_changer_type_repere), "change_type", A_SYM},
      {fonction(polyHalmo_informations), "get_info", A_NOTHING},
      {fonction(polyHalmo_assist), "assist", A_CANT},
      {fonction(polyHalmo_dblclick), "dblclick", A_CANT},
      {fonction(polyHalmo_inspecter), "inspect", A_CANT},
      {fonction(polyHalmo_teta_positionner_hp), "a_setpos", A_GIMME},
      {fonction(polyHalmo_xy_positionner_hp), "xy_setpos", A_GIMME},
      {fonction(polyHalmo_dist_teta_positionner_hp), "ra_setpos", A_GIMME},
  };
  polyHalmo_class = noyau::enregistrer("poly.halmo~", polyHalmo_new, polyHalmo_free, methodes);
  return 0;
}
