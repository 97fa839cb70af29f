// The audio side: dsp methods and the two perform routines.
#include "kernel/atomics.h"
#include "poly.halmo~/kt_MSP.h"
#include "poly.halmo~/optimisation.h"
#include "poly.halmo~/polyHalmo.h"

#include <algorithm>
#include <climits>

namespace {

// Samples per slice of the accumulator: each connected engine runs a whole
// slice at a time. 32 rows of 64 doubles and a cache line: 18 KiB of stack.
constexpr int TRANCHE = 32;

// What a compilation of the chain sets: the rate for engines built from now
// on, the connection flags and the mix divisor, then the count of
// compilations that vouches for them.
void preparer(t_polyHalmo* x, const short* count, double sr) {
  kt_MSP::init = true;
  kt_MSP::max_sr = sr;
  kt_MSP::max_msr = sr * 0.001;
  int connectees = 0;
  for (int j = 0; j <= x->nb_sources; ++j) {
    ecrire(x->entree_connectee[j], count[j]);
    if (j >= 1 && count[j] != 0) ++connectees;
  }
  ecrire(x->gain_mix, connectees > 0 ? 1.0 / connectees : 0.0);
  publier(x->compilations);
}

static_assert(sizeof(polyHalmo_fixes<double>::gains[0]) == mixage::LIGNE * sizeof(double));

// The accumulator's row length for m loudspeakers: m, and a cache line more
// when a row is a multiple of four lines, which would put the rows' entries
// for the same loudspeakers in a few cache sets.
template <class S>
int largeur_sommes(int m) {
  constexpr int cache = 64 / sizeof(S);  // samples per cache line
  return m % (4 * cache) == 0 ? m + cache : m;
}

// A source's state for a block.
enum : char { MUETTE, GLISSE, FIXE };

// Whether source j's engine is settled for this block: its gains then in
// f.gains[j] and its count in f.nhp[j], else its glide state in G. The
// engine is read only when its retarget count moved since it was last
// read: its gains are the ones the blocks wrote back, its targets and steps
// the ones read then. Settled gains are widened once per retarget count.
template <class S>
bool fixe(polyHalmo_fixes<S>& f, polyHalmo_glisse& G, int j, const kt_halmo& e) {
  const uint32_t cibles = e.cibles();
  if (f.nhp[j] != 0 && f.cibles[j] == cibles) return true;
  if (G.nhp[j] == 0 || G.cibles[j] != cibles) {
    G.nhp[j] = e.etatGlisse(G.g[j], G.cible[j], G.pas[j]);
    G.cibles[j] = cibles;
  }
  const int nhp = G.nhp[j];
  f.cibles[j] = cibles;
  if (!std::equal(G.g[j], G.g[j] + nhp, G.cible[j])) {
    f.nhp[j] = 0;
    return false;
  }
  for (int i = 0; i < nhp; ++i) f.gains[j][i] = static_cast<S>(G.g[j][i]);
  f.nhp[j] = nhp;
  return true;
}

// One block: the sum over connected sources of their engines' frames, then
// each sum times gain_mix. S is the sample type, and the type in which the
// sum is kept. The sum of every sample and loudspeaker runs over the sources
// in source order, as a per-sample loop would, so slicing changes no bit.
// A slice's inputs are all read before its outputs are written.
//
// Each engine is found settled or not at most once per block, and a
// gliding one's state is read once and written back once. Settled engines
// next to each other with the same count are mixed together, a gliding one
// on its own, in source order either way.
template <class S>
void mixer(t_polyHalmo* x, const S* const* entrees, S* const* sorties, int n) {
  const int ns = x->nb_sources, m = x->nb_sorties;
  const double mix = lire(x->gain_mix);
  polyHalmo_fixes<S>& f = polyHalmo_fixes_de<S>(x);
  polyHalmo_glisse& G = x->glisse;
  char* const etat = f.etat;
  // No retarget since every engine that was not muted was last seen
  // settled: the counts kept stand, and only an engine without one (muted
  // then) is read; and when the chain was not compiled since either, the
  // last block's plan stands whole.
  const uint64_t publiees = lire_publie(x->cibles_publiees);
  const uint32_t compilations = lire_publie(x->compilations);
  const bool repos = f.repos && f.cibles_repos == publiees;
  if (!repos || f.compilation != compilations) {
    bool tous_fixes = true;
    for (int j = 0; j < ns; ++j) {
      if (lire(x->entree_connectee[j + 1]) == 0)
        etat[j] = MUETTE;
      else
        etat[j] = (repos && f.nhp[j] != 0) || fixe(f, G, j, *x->sources[j]) ? FIXE : GLISSE;
      tous_fixes = tous_fixes && etat[j] != GLISSE;
    }
    // A muted engine's count was not checked against this retarget count:
    // it is dropped, to be read again when its inlet is connected.
    if (tous_fixes && !repos)
      for (int j = 0; j < ns; ++j)
        if (etat[j] == MUETTE) f.nhp[j] = 0;
    f.repos = tous_fixes;
    f.cibles_repos = publiees;
    f.compilation = compilations;
    // The block's runs, in source order: settled engines next to each
    // other with the same count, or one gliding engine.
    f.nb_suites = 0;
    for (int j = 0; j < ns;) {
      if (etat[j] == MUETTE) {
        ++j;
        continue;
      }
      int k = j + 1;
      if (etat[j] == FIXE)
        while (k < ns && etat[k] == FIXE && f.nhp[k] == f.nhp[j]) ++k;
      f.suite_debut[f.nb_suites] = static_cast<int8_t>(j);
      f.suite_fin[f.nb_suites++] = static_cast<int8_t>(k - 1);
      j = k;
    }
  }
  const int nb_suites = f.nb_suites;
  // Settled engines that cover every loudspeaker first: they begin the
  // sums themselves, else the sums begin at +0.
  const bool commence = nb_suites > 0 && etat[f.suite_debut[0]] == FIXE && f.nhp[f.suite_debut[0]] == m;
  S acc[TRANCHE * (kt_halmo::Nmax + 64 / sizeof(S))];
  const int largeur = largeur_sommes<S>(m);
  const S* in[POLYHALMO_MAX_SOURCES];
  for (int debut = 0; debut < n; debut += TRANCHE) {
    const int len = std::min(TRANCHE, n - debut);
    for (int j = 0; j < ns; ++j) in[j] = entrees[j] + debut;
    bool vierge = commence;
    if (!vierge) std::fill(acc, acc + len * largeur, S(0));
    for (int r = 0; r < nb_suites; ++r) {
      const int j = f.suite_debut[r];
      if (etat[j] == GLISSE) {
        kt_halmo::glisserTranche(acc, largeur, G.g[j], G.cible[j], G.pas[j], G.nhp[j], in[j], len);
      } else {
        mixage::fixes_bloc(acc, largeur, f.gains + j, f.suite_fin[r] + 1 - j, f.nhp[j], in + j, len, vierge);
        vierge = false;
      }
    }
    mixage::sortir_bloc(acc, largeur, m, sorties, debut, len, mix);
  }
  // The gliding engines' gains go back; each frame is left to be formed
  // from the last sample when read (polyHalmo_trame).
  if (n > 0)
    for (int j = 0; j < ns; ++j) {
      if (etat[j] == MUETTE) continue;
      x->derniers[j] = static_cast<double>(entrees[j][n - 1]);
      if (etat[j] == FIXE) {
        x->nhp_derniers[j] = f.nhp[j];
      } else {
        x->nhp_derniers[j] = G.nhp[j];
        x->sources[j]->finirGlisse(G.g[j], G.nhp[j]);
      }
    }
}

}  // namespace

void polyHalmo_dsp(t_polyHalmo* x, t_signal** sp, short* count) {
  preparer(x, count, static_cast<double>(sys_getsr()));
  const int ns = x->nb_sources, m = x->nb_sorties;
  // The object, the source vectors, the outlet vectors, the block size; the
  // host copies the vector, so it lives on the stack.
  void* vecteur[POLYHALMO_MAX_SOURCES + kt_halmo::Nmax + 2];
  vecteur[0] = x;
  for (int j = 1; j <= ns; ++j) vecteur[j] = sp[j]->s_vec;
  for (int k = 0; k < m; ++k) vecteur[1 + ns + k] = sp[1 + ns + k]->s_vec;
  vecteur[1 + ns + m] = reinterpret_cast<void*>(static_cast<t_int>(sp[0]->s_n));
  dsp_addv(polyHalmo_perform32, ns + m + 2, vecteur);
}

void polyHalmo_dsp64(t_polyHalmo* x, t_object* dsp64, short* count, double samplerate, long, long) {
  preparer(x, count, samplerate);
  object_method(dsp64, gensym("dsp_add64"), x, reinterpret_cast<t_perfroutine64>(polyHalmo_perform64), 0L,
                static_cast<void*>(nullptr));
}

t_int* polyHalmo_perform32(t_int* w) {
  auto* x = reinterpret_cast<t_polyHalmo*>(w[1]);
  const int ns = x->nb_sources, m = x->nb_sorties;
  t_int* const apres = w + ns + m + 3;
  if (x->entete.z_disabled) return apres;
  const float* entrees[POLYHALMO_MAX_SOURCES];
  float* sorties[kt_halmo::Nmax];
  for (int j = 0; j < ns; ++j) entrees[j] = reinterpret_cast<const float*>(w[2 + j]);
  for (int k = 0; k < m; ++k) sorties[k] = reinterpret_cast<float*>(w[2 + ns + k]);
  mixer<float>(x, entrees, sorties, static_cast<int>(w[2 + ns + m]));
  return apres;
}

void polyHalmo_perform64(t_polyHalmo* x, t_object*, double** ins, long numins, double** outs, long numouts,
                         long sampleframes, long, void*) {
  if (x->entete.z_disabled) return;
  if (numins < x->nb_sources + 1 || numouts < x->nb_sorties) return;
  mixer<double>(x, ins + 1, outs, static_cast<int>(std::min<long>(sampleframes, INT_MAX)));
}
