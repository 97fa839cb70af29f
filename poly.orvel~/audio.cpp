// The audio side: dsp methods and the two perform routines.
//
// Each source feeds only the loudspeakers whose current gain or target is
// not +0: outside the disc the two of its pair, and the ones its glides
// leave or reach. Its products go straight to those outlets, in source
// order: the first source to feed an outlet writes it, the next ones add
// to it. An outlet that no source feeds carries the first connected source
// times +0, as orvel~ writes a silent loudspeaker. The sums are kept in the
// sample type, then times gain_mix (in double) unless it is 1.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "kernel/atomics.h"
#include "kernel/glide.h"
#include "kernel/lanes.h"
#include "poly.orvel~/polyOrvel.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

namespace {

using noyau::v8f;
using noyau::v8i;

constexpr int TRANCHE = noyau::TRANCHE;

bool est_plus_zero(float g) { return std::bit_cast<uint32_t>(g) == 0; }

// The plan of a source read afresh for n loudspeakers at retarget count
// cibles: the loudspeakers it feeds with their glide state.
void lire_plan(polyOrvel_plan& P, const polyOrvel_source& p, int n, uint32_t cibles) {
  int nb = 0;
  bool glisse = false;
  for (int k = 0; k < n; ++k) {
    const float courant = lire(p.gain_courant[k]), cible = lire(p.gain_cible[k]);
    if (est_plus_zero(courant) && est_plus_zero(cible)) continue;
    P.nourris[nb] = k;
    P.courant[nb] = courant;
    P.cible[nb] = cible;
    P.pas[nb] = lire(p.pas_gain[k]);
    glisse |= courant != cible;
    ++nb;
  }
  P.nb_nourris = nb;
  P.glisse = glisse;
  P.cibles = cibles;
  P.nb_hp = n;
}

// Once every glide has landed, the loudspeakers left on +0 are fed no more.
void oublier_zeros(polyOrvel_plan& P) {
  int nb = 0;
  for (int i = 0; i < P.nb_nourris; ++i) {
    if (est_plus_zero(P.courant[i]) && est_plus_zero(P.cible[i])) continue;
    P.nourris[nb] = P.nourris[i];
    P.courant[nb] = P.courant[i];
    P.cible[nb] = P.cible[i];
    P.pas[nb] = P.pas[i];
    ++nb;
  }
  P.nb_nourris = nb;
}

// o[s] = v[s] * g, or o[s] += v[s] * g, for s < n.
template <class S>
NOYAU_EN_LIGNE void nourrir(S* __restrict o, const S* __restrict v, S g, int n, bool ecrase) {
  if (ecrase)
    for (int s = 0; s < n; ++s) o[s] = v[s] * g;
  else
    for (int s = 0; s < n; ++s) o[s] += v[s] * g;
}

// The same with a gain per sample, g[s * 8] (a lane of a group's tile).
template <class S>
NOYAU_EN_LIGNE void nourrir_glisse(S* __restrict o, const S* __restrict v, const float* g, int n, bool ecrase) {
  if (ecrase)
    for (int s = 0; s < n; ++s) o[s] = v[s] * static_cast<S>(g[8 * s]);
  else
    for (int s = 0; s < n; ++s) o[s] += v[s] * static_cast<S>(g[8 * s]);
}

// A settled source: one product per fed loudspeaker and sample.
template <class S>
NOYAU_EN_LIGNE void source_fixe(const polyOrvel_plan& P, const S* v, S* const* sorties, const bool* ecrit, int nech) {
  for (int i = 0; i < P.nb_nourris; ++i) {
    const int k = P.nourris[i];
    nourrir(sorties[k], v, static_cast<S>(P.courant[i]), nech, !ecrit[k]);
  }
}

// A gliding source, a slice at a time: its fed gains eight to a vector,
// each lane the glide rule of orvel~ (kernel/glide.h) to the bit, the
// gains of the slice kept in a tile, then one product per fed loudspeaker
// and sample. The glide state goes back into the plan.
template <class S>
NOYAU_EN_LIGNE void source_glisse(polyOrvel_plan& P, const S* v, S* const* sorties, const bool* ecrit, int nech) {
  alignas(32) float tuile[TRANCHE][8];
  const int nb = P.nb_nourris;
  for (int q = 0; q < nb; q += 8) {
    const int lanes = std::min(8, nb - q);
    alignas(32) float c[8] = {}, t[8] = {}, p[8] = {};
    std::memcpy(c, P.courant + q, sizeof(float) * static_cast<unsigned>(lanes));
    std::memcpy(t, P.cible + q, sizeof(float) * static_cast<unsigned>(lanes));
    std::memcpy(p, P.pas + q, sizeof(float) * static_cast<unsigned>(lanes));
    v8f somme = noyau::charger<v8f>(c);
    const v8f cible = noyau::charger<v8f>(t), pas = noyau::charger<v8f>(p);
    const v8f pas_abs = noyau::valeur_absolue(pas);
    for (int debut = 0; debut < nech; debut += TRANCHE) {
      const int len = std::min(TRANCHE, nech - debut);
      for (int s = 0; s < len; ++s) {
        // courant == cible: stays; else the step while it fits and moves
        // the gain, then the target.
        const v8f suivant = somme + pas;
        const v8i avance = (pas_abs < noyau::valeur_absolue(cible - somme)) & (suivant != somme);
        const v8i pose = somme == cible;
        somme = pose < 0 ? somme : (avance < 0 ? suivant : cible);
        noyau::ranger(tuile[s], somme);
      }
      for (int l = 0; l < lanes; ++l) {
        const int k = P.nourris[q + l];
        nourrir_glisse(sorties[k] + debut, v + debut, &tuile[0][l], len, !ecrit[k]);
      }
    }
    noyau::ranger(c, somme);
    std::memcpy(P.courant + q, c, sizeof(float) * static_cast<unsigned>(lanes));
  }
}

// One block of either chain. entrees: the S source inlets.
template <class S>
void mixer(t_polyOrvel* x, const S* const* entrees, S* const* sorties, int nech) {
  const int ns = x->nb_sources, m = x->nb_sorties;
  const int n = std::clamp(static_cast<int>(lire(x->nb_hp)), 3, m);
  const double mix = lire(x->gain_mix);
  bool ecrit[ORVEL_MAX_HP] = {};
  int premiere = -1;
  for (int j = 0; j < ns; ++j) {
    if (lire(x->entree_connectee[j + 1]) == 0) continue;
    if (premiere < 0) premiere = j;
    polyOrvel_plan& P = x->plans[j];
    polyOrvel_source& src = x->sources[j];
    const uint32_t cibles = lire_publie(src.cibles);
    if (P.nb_hp != n || P.cibles != cibles) lire_plan(P, src, n, cibles);
    const S* v = entrees[j];
    if (P.glisse) {
      source_glisse(P, v, sorties, ecrit, nech);
      bool glisse = false;
      for (int i = 0; i < P.nb_nourris; ++i) {
        ecrire(src.gain_courant[P.nourris[i]], P.courant[i]);
        glisse |= P.courant[i] != P.cible[i];
      }
      P.glisse = glisse;
      for (int i = 0; i < P.nb_nourris; ++i) ecrit[P.nourris[i]] = true;
      if (!glisse) oublier_zeros(P);
    } else {
      source_fixe(P, v, sorties, ecrit, nech);
      for (int i = 0; i < P.nb_nourris; ++i) ecrit[P.nourris[i]] = true;
    }
  }
  for (int k = 0; k < n; ++k) {
    S* o = sorties[k];
    if (premiere < 0) {
      std::fill(o, o + nech, S(0));
    } else if (!ecrit[k]) {
      const S* v = entrees[premiere];
      if (mix == 1.0)
        for (int s = 0; s < nech; ++s) o[s] = v[s] * S(0);
      else
        for (int s = 0; s < nech; ++s) o[s] = static_cast<S>(static_cast<double>(v[s] * S(0)) * mix);
    } else if (mix != 1.0) {
      for (int s = 0; s < nech; ++s) o[s] = static_cast<S>(static_cast<double>(o[s]) * mix);
    }
  }
  for (int k = n; k < m; ++k) std::fill(sorties[k], sorties[k] + nech, S(0));
}

NOYAU_CLONES void mixer32(t_polyOrvel* x, const float* const* e, float* const* s, int nech) { mixer(x, e, s, nech); }
NOYAU_CLONES void mixer64(t_polyOrvel* x, const double* const* e, double* const* s, int nech) { mixer(x, e, s, nech); }

// What a compilation of the chain sets: the connection flags and the mix
// divisor.
void preparer(t_polyOrvel* x, const short* count) {
  int connectees = 0;
  for (int j = 0; j <= x->nb_sources; ++j) {
    ecrire(x->entree_connectee[j], count[j]);
    if (j >= 1 && count[j] != 0) ++connectees;
  }
  ecrire(x->gain_mix, connectees > 0 ? 1.0 / connectees : 0.0);
}

t_int* polyOrvel_perform32(t_int* w) {
  auto* x = reinterpret_cast<t_polyOrvel*>(w[1]);
  const int ns = x->nb_sources, m = x->nb_sorties;
  t_int* const apres = w + ns + m + 3;
  const int nech = static_cast<int>(w[2 + ns + m]);
  if (x->entete.z_disabled || nech <= 0) return apres;
  const float* entrees[POLYORVEL_MAX_SOURCES];
  float* sorties[ORVEL_MAX_HP];
  for (int j = 0; j < ns; ++j) entrees[j] = reinterpret_cast<const float*>(w[2 + j]);
  for (int k = 0; k < m; ++k) sorties[k] = reinterpret_cast<float*>(w[2 + ns + k]);
  mixer32(x, entrees, sorties, nech);
  return apres;
}

void polyOrvel_perform64(t_polyOrvel* x, t_object*, double** ins, long numins, double** outs, long numouts,
                         long sampleframes, long, void*) {
  if (x->entete.z_disabled || sampleframes <= 0) return;
  if (numins < x->nb_sources + 1 || numouts < x->nb_sorties) return;
  mixer64(x, ins + 1, outs, static_cast<int>(std::min<long>(sampleframes, INT_MAX)));
}

}  // namespace

void polyOrvel_dsp(t_polyOrvel* x, t_signal** sp, short* count) {
  preparer(x, count);
  const int ns = x->nb_sources, m = x->nb_sorties;
  // The object, the source vectors, the outlet vectors, the block size; the
  // host copies the vector, so it lives on the stack.
  void* vecteur[POLYORVEL_MAX_SOURCES + ORVEL_MAX_HP + 2];
  vecteur[0] = x;
  for (int j = 1; j <= ns; ++j) vecteur[j] = sp[j]->s_vec;
  for (int k = 0; k < m; ++k) vecteur[1 + ns + k] = sp[1 + ns + k]->s_vec;
  vecteur[1 + ns + m] = reinterpret_cast<void*>(static_cast<t_int>(sp[0]->s_n));
  dsp_addv(polyOrvel_perform32, ns + m + 2, vecteur);
}

void polyOrvel_dsp64(t_polyOrvel* x, t_object* dsp64, short* count, double, long, long) {
  preparer(x, count);
  object_method(dsp64, gensym("dsp_add64"), x, reinterpret_cast<t_perfroutine64>(polyOrvel_perform64), 0L,
                static_cast<void*>(nullptr));
}
