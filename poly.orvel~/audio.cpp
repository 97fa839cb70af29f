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

// How a source's products reach an outlet: they write it (the first
// source to feed it) or add to it, and the last source to feed it also
// weighs the sum by the mix, in double (finit; never when the mix is 1).
struct acces {
  bool ecrase, finit;
};

// o[s] = v[s] * g(s), or o[s] += v[s] * g(s), for s < n, then the weight.
template <class S, class G>
NOYAU_EN_LIGNE void nourrir(S* __restrict o, const S* __restrict v, G g, int n, acces a, double mix) {
  if (a.ecrase && !a.finit)
    for (int s = 0; s < n; ++s) o[s] = v[s] * g(s);
  else if (!a.finit)
    for (int s = 0; s < n; ++s) o[s] += v[s] * g(s);
  else if (a.ecrase)
    for (int s = 0; s < n; ++s) o[s] = static_cast<S>(static_cast<double>(v[s] * g(s)) * mix);
  else
    for (int s = 0; s < n; ++s) o[s] = static_cast<S>(static_cast<double>(o[s] + v[s] * g(s)) * mix);
}

// Where source j's products go in the outlet of loudspeaker k, and that
// outlet written from now on.
NOYAU_EN_LIGNE acces acces_de(bool* ecrit, const int* dernier, int j, int k, double mix) {
  const acces a{!ecrit[k], mix != 1.0 && dernier[k] == j};
  ecrit[k] = true;
  return a;
}

// A settled source j: one product per fed loudspeaker and sample.
template <class S>
NOYAU_EN_LIGNE void source_fixe(const polyOrvel_plan& P, int j, const S* v, S* const* sorties, bool* ecrit,
                                const int* dernier, int nech, double mix) {
  for (int i = 0; i < P.nb_nourris; ++i) {
    const int k = P.nourris[i];
    const S g = static_cast<S>(P.courant[i]);
    nourrir(sorties[k], v, [g](int) { return g; }, nech, acces_de(ecrit, dernier, j, k, mix), mix);
  }
}

// Lanes of a batch: the fed gains of gliding sources next to each other in
// source order, eight to a vector, so that the glides' chains of additions
// run side by side.
constexpr int VOIES = 64;

// Gliding sources taken together: each one's fed gains take consecutive
// lanes from debut[i], and each lane's products reach their outlet as
// acces_voie[lane] says.
struct lot {
  int nb = 0, voies = 0;
  int source[VOIES], debut[VOIES];
  alignas(32) float c[VOIES], t[VOIES], p[VOIES];
  acces acces_voie[VOIES];
};

// Adds source j, whose plan P glides, to the batch: its lanes, and for
// each fed loudspeaker whether it is the first to write it.
NOYAU_EN_LIGNE void ajouter(lot& L, int j, const polyOrvel_plan& P, bool* ecrit, const int* dernier, double mix) {
  L.source[L.nb] = j;
  L.debut[L.nb++] = L.voies;
  for (int i = 0; i < P.nb_nourris; ++i) {
    const int k = P.nourris[i], v = L.voies + i;
    L.c[v] = P.courant[i];
    L.t[v] = P.cible[i];
    L.p[v] = P.pas[i];
    L.acces_voie[v] = acces_de(ecrit, dernier, j, k, mix);
  }
  L.voies += P.nb_nourris;
}

// The batch's block, a slice at a time: every lane's glide rule (that of
// kernel/glide.h, to the bit) for each sample, the groups of eight side by
// side, the gains kept one row per lane; then each source's products in
// source order. The glide state goes back into the plans.
template <class S>
NOYAU_EN_LIGNE void glisser_lot(lot& L, polyOrvel_plan* plans, const S* const* entrees, S* const* sorties,
                                int nech, double mix) {
  const int groupes = (L.voies + 7) / 8;
  for (int v = L.voies; v < groupes * 8; ++v) L.c[v] = L.t[v] = L.p[v] = 0.0f;
  v8f somme[VOIES / 8], cible[VOIES / 8], pas[VOIES / 8], pas_abs[VOIES / 8];
  for (int q = 0; q < groupes; ++q) {
    somme[q] = noyau::charger<v8f>(L.c + 8 * q);
    cible[q] = noyau::charger<v8f>(L.t + 8 * q);
    pas[q] = noyau::charger<v8f>(L.p + 8 * q);
    pas_abs[q] = noyau::valeur_absolue(pas[q]);
  }
  alignas(32) float lignes[VOIES][TRANCHE];
  for (int debut = 0; debut < nech; debut += TRANCHE) {
    const int len = std::min(TRANCHE, nech - debut);
    for (int s = 0; s < len; ++s)
      for (int q = 0; q < groupes; ++q) {
        // courant == cible: stays; else the step while it fits and moves
        // the gain, then the target.
        const v8f suivant = somme[q] + pas[q];
        const v8i avance = (pas_abs[q] < noyau::valeur_absolue(cible[q] - somme[q])) & (suivant != somme[q]);
        const v8i pose = somme[q] == cible[q];
        somme[q] = noyau::choisir_bits(pose, somme[q], noyau::choisir_bits(avance, suivant, cible[q]));
        for (int l = 0; l < 8; ++l) lignes[8 * q + l][s] = somme[q][l];
      }
    for (int i = 0; i < L.nb; ++i) {
      const polyOrvel_plan& P = plans[L.source[i]];
      const S* v = entrees[L.source[i]] + debut;
      for (int f = 0; f < P.nb_nourris; ++f) {
        const int voie = L.debut[i] + f;
        const float* g = lignes[voie];
        nourrir(sorties[P.nourris[f]] + debut, v, [g](int s) { return static_cast<S>(g[s]); }, len, L.acces_voie[voie], mix);
      }
    }
  }
  for (int q = 0; q < groupes; ++q) noyau::ranger(L.c + 8 * q, somme[q]);
  for (int i = 0; i < L.nb; ++i) {
    polyOrvel_plan& P = plans[L.source[i]];
    std::memcpy(P.courant, L.c + L.debut[i], sizeof(float) * static_cast<unsigned>(P.nb_nourris));
  }
}

// One block of either chain. entrees: the S source inlets. Inlined into
// each build of mixer32 and mixer64.
template <class S>
NOYAU_EN_LIGNE void mixer(t_polyOrvel* x, const S* const* entrees, S* const* sorties, int nech) {
  const int ns = x->nb_sources, m = x->nb_sorties;
  const int n = std::clamp(static_cast<int>(lire(x->nb_hp)), 3, m);
  const double mix = lire(x->gain_mix);
  bool ecrit[ORVEL_MAX_HP] = {};
  int premiere = -1;
  // The plans first, so that the last source to feed each outlet is known.
  int dernier[ORVEL_MAX_HP];
  for (int k = 0; k < n; ++k) dernier[k] = -1;
  for (int j = 0; j < ns; ++j) {
    if (lire(x->entree_connectee[j + 1]) == 0) continue;
    if (premiere < 0) premiere = j;
    polyOrvel_plan& P = x->plans[j];
    const uint32_t cibles = lire_publie(x->sources[j].cibles);
    if (P.nb_hp != n || P.cibles != cibles) lire_plan(P, x->sources[j], n, cibles);
    for (int i = 0; i < P.nb_nourris; ++i) dernier[P.nourris[i]] = j;
  }
  // Gliding sources next to each other go as one batch; a settled source
  // or a full batch ends it. Either way every outlet's sum runs over the
  // sources in source order.
  lot L;
  auto vider = [&]() __attribute__((always_inline)) {
    if (L.nb == 0) return;
    glisser_lot(L, x->plans, entrees, sorties, nech, mix);
    for (int i = 0; i < L.nb; ++i) {
      const int j = L.source[i];
      polyOrvel_plan& P = x->plans[j];
      bool glisse = false;
      for (int f = 0; f < P.nb_nourris; ++f) {
        ecrire(x->sources[j].gain_courant[P.nourris[f]], P.courant[f]);
        glisse |= P.courant[f] != P.cible[f];
      }
      P.glisse = glisse;
      if (!glisse) oublier_zeros(P);
    }
    L.nb = L.voies = 0;
  };
  for (int j = 0; j < ns; ++j) {
    if (lire(x->entree_connectee[j + 1]) == 0) continue;
    const polyOrvel_plan& P = x->plans[j];
    if (P.glisse) {
      if (L.voies + P.nb_nourris > VOIES) vider();
      ajouter(L, j, P, ecrit, dernier, mix);
    } else {
      vider();
      source_fixe(P, j, entrees[j], sorties, ecrit, dernier, nech, mix);
    }
  }
  vider();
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
