// The host side of a signal class: the dsp methods that register its
// perform routines, and the perform routines' unpacking of the host's
// arguments before the class's own block routine. The dsp methods run on
// the message thread, the perform routines on the audio thread.
#pragma once

#include "host/host.h"
#include "kernel/atomics.h"
#include "kernel/glide.h"
#include "kernel/optimisation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace noyau {

// The outlets of a record: its nb_sorties where it has that field, else
// the class's fixed count Fixe.
template <int Fixe, class Objet>
inline int sorties_de(const Objet* x) {
  if constexpr (requires { x->nb_sorties; })
    return x->nb_sorties;
  else
    return Fixe;
}

// The held value of position inlet i, 1 to 3.
template <class Objet>
inline float& valeur_tenue(Objet* x, int i) {
  if constexpr (requires { x->val_entree3; })
    if (i == 3) return x->val_entree3;
  return i == 1 ? x->val_entree1 : x->val_entree2;
}

// Whether a signal reaches one of position inlets 1 to NbPositions.
template <int NbPositions>
inline bool position_connectee(const bool* connecte) {
  if constexpr (NbPositions == 3)
    return connecte[1] || connecte[2] || connecte[3];
  else
    return connecte[1] || connecte[2];
}

// One block of either chain of a source class (a source inlet, then
// NbPositions position inlets, m outlets of which the first actifs() are
// active): silence without a source; else the held values follow the last
// sample of a connected position inlet (a sample that a float cannot hold
// is not kept), and the active outlets come from signal(x, n, entrees,
// connecte, sorties, nech) when a position signal counts, from the glide
// kernel otherwise; the others are silent. Audio thread.
template <int NbPositions, class Objet, class S, class Actifs, class Signal>
void bloc_source(Objet* x, const S* const* entrees, S* const* sorties, int nech, int m, Actifs actifs,
                 Signal signal) {
  if (x->entete.z_disabled || nech <= 0) return;
  bool connecte[NbPositions + 1];
  for (int i = 0; i <= NbPositions; ++i) connecte[i] = lire(x->entree_connectee[i]) != 0;
  if (!connecte[0]) {
    for (int k = 0; k < m; ++k) std::fill(sorties[k], sorties[k] + nech, S(0));
    return;
  }
  for (int i = 1; i <= NbPositions; ++i)
    if (connecte[i]) {
      const float dernier = static_cast<float>(entrees[i][nech - 1]);
      if (std::isfinite(dernier)) ecrire(valeur_tenue(x, i), dernier);
    }
  const int n = actifs();
  if (!lire(x->entrees_muettes) && position_connectee<NbPositions>(connecte))
    signal(x, n, entrees, connecte, sorties, nech);
  else
    glisse::chemin_controle(x, n, entrees[0], sorties, nech);
  for (int k = n; k < m; ++k) std::fill(sorties[k], sorties[k] + nech, S(0));
}

// One block of a ring class (two position inlets, nb_sorties outlets of
// which nb_hp, at least NbHpMin, are active), as bloc_source does it.
template <int NbHpMin, class Objet, class S, class Signal>
void bloc_anneau(Objet* x, const S* const* entrees, S* const* sorties, int nech, Signal signal) {
  const int m = x->nb_sorties;
  bloc_source<2>(x, entrees, sorties, nech, m, [x, m] { return std::clamp(static_cast<int>(lire(x->nb_hp)), NbHpMin, m); },
                 signal);
}

// The routines of a class whose record has nb_sorties outlets (at most
// MaxSorties), or MaxSorties without that field, and NbEntrees signal
// inlets: Traiter32 and Traiter64 do a block of each chain,
// Traiter(x, inlets, outlets, samples).
template <class Objet, int NbEntrees, int MaxSorties, auto Traiter32, auto Traiter64>
struct routines_signal {
  // dsp: notes which inlets carry a signal and registers perform with x,
  // the inlets' and outlets' vectors and the block size, in that order.
  static void dsp(Objet* x, t_signal** sp, const short* count) {
    for (int i = 0; i < NbEntrees; ++i) ecrire(x->entree_connectee[i], count[i]);
    const int m = sorties_de<MaxSorties>(x);
    void* vecteur[MaxSorties + NbEntrees + 2];
    vecteur[0] = x;
    for (int i = 0; i < NbEntrees + m; ++i) vecteur[1 + i] = sp[i]->s_vec;
    vecteur[1 + NbEntrees + m] = reinterpret_cast<void*>(static_cast<t_int>(sp[0]->s_n));
    dsp_addv(perform, m + NbEntrees + 2, vecteur);
  }

  // dsp64: notes which inlets carry a signal and registers perform64.
  static void dsp64(Objet* x, t_object* dsp64, const short* count) {
    for (int i = 0; i < NbEntrees; ++i) ecrire(x->entree_connectee[i], count[i]);
    object_method(dsp64, gensym("dsp_add64"), x, reinterpret_cast<t_perfroutine64>(perform64), 0L,
                  static_cast<void*>(nullptr));
  }

  // The 32-bit chain's block, its arguments as dsp laid them out; returns
  // the next routine's. The length saturated to an int.
  static t_int* perform(t_int* w) {
    auto* x = reinterpret_cast<Objet*>(w[1]);
    const int m = sorties_de<MaxSorties>(x);
    const float* entrees[NbEntrees];
    for (int i = 0; i < NbEntrees; ++i) entrees[i] = reinterpret_cast<float*>(w[2 + i]);
    float* sorties[MaxSorties];
    for (int k = 0; k < m; ++k) sorties[k] = reinterpret_cast<float*>(w[2 + NbEntrees + k]);
    Traiter32(x, entrees, sorties, static_cast<int>(std::clamp<t_int>(w[2 + NbEntrees + m], 0, INT32_MAX)));
    return w + m + NbEntrees + 3;
  }

  // The 64-bit chain's block: nothing when the host gives fewer inlets or
  // outlets than the record has; the length saturated to an int.
  static void perform64(Objet* x, t_object*, double** ins, long numins, double** outs, long numouts,
                        long sampleframes, long, void*) {
    if (numins < NbEntrees || numouts < sorties_de<MaxSorties>(x)) return;
    const double* entrees[NbEntrees];
    for (int i = 0; i < NbEntrees; ++i) entrees[i] = ins[i];
    Traiter64(x, entrees, outs, static_cast<int>(std::min<long>(sampleframes, INT32_MAX)));
  }
};

}  // namespace noyau
