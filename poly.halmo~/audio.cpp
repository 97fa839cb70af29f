// The audio side: dsp methods and the two perform routines.
#include "atomique.h"
#include "kt_MSP.h"
#include "noyau.h"
#include "polyHalmo.h"

#include <algorithm>
#include <climits>

namespace {

// Samples per slice of the accumulator: each connected engine runs a whole
// slice at a time, so its glide state is fetched once per slice instead of
// once per sample. 32 x 64 doubles stay within 16 KiB of stack.
constexpr int TRANCHE = 32;

// What a compilation of the chain sets: the rate for engines built from now
// on, the connection flags and the mix divisor.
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
}

// One block: the sum over connected sources of their engines' frames, then
// each sum times gain_mix. S is the sample type, and the type in which the
// sum is kept. The sum of every sample and loudspeaker runs over the sources
// in source order, as a per-sample loop would, so slicing changes no bit.
// A slice's inputs are all read before its outputs are written.
template <class S>
void mixer(t_polyHalmo* x, const S* const* entrees, S* const* sorties, int n) {
  const int ns = x->nb_sources, m = x->nb_sorties;
  const double mix = lire(x->gain_mix);
  bool connecte[POLYHALMO_MAX_SOURCES];
  for (int j = 0; j < ns; ++j) connecte[j] = lire(x->entree_connectee[j + 1]) != 0;
  S acc[TRANCHE * kt_halmo::Nmax];
  for (int debut = 0; debut < n; debut += TRANCHE) {
    const int len = std::min(TRANCHE, n - debut);
    std::fill(acc, acc + len * m, S(0));
    // Settled engines in a row are mixed up to four at a time; any other
    // engine on its own, in source order either way.
    int j = 0;
    while (j < ns) {
      if (!connecte[j]) {
        ++j;
        continue;
      }
      float g[4][64];
      const S* in[4];
      kt_halmo* e[4];
      int ne = 0, nhp = 0, k = j;
      while (k < ns && ne < 4) {
        if (!connecte[k]) {
          ++k;
          continue;
        }
        const int n_e = x->sources[k]->gainsFixes(g[ne]);
        if (n_e == 0 || (ne > 0 && n_e != nhp)) break;
        nhp = n_e;
        e[ne] = x->sources[k];
        in[ne++] = entrees[k] + debut;
        ++k;
      }
      if (ne == 0) {
        x->sources[j]->accumulateCTRL(entrees[j] + debut, len, acc, m);
        ++j;
      } else {
        noyau::fixes_bloc(acc, m, g, ne, nhp, in, len);
        for (int q = 0; q < ne; ++q) e[q]->finirFixes(g[q], nhp, static_cast<double>(in[q][len - 1]));
        j = k;
      }
    }
    for (int k = 0; k < m; ++k) {
      S* sortie = sorties[k] + debut;
      for (int s = 0; s < len; ++s)
        sortie[s] = static_cast<S>(static_cast<double>(acc[s * m + k]) * mix);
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
  t_int* const suite = w + ns + m + 3;
  if (x->entete.z_disabled) return suite;
  const float* entrees[POLYHALMO_MAX_SOURCES];
  float* sorties[kt_halmo::Nmax];
  for (int j = 0; j < ns; ++j) entrees[j] = reinterpret_cast<const float*>(w[2 + j]);
  for (int k = 0; k < m; ++k) sorties[k] = reinterpret_cast<float*>(w[2 + ns + k]);
  mixer<float>(x, entrees, sorties, static_cast<int>(w[2 + ns + m]));
  return suite;
}

void polyHalmo_perform64(t_polyHalmo* x, t_object*, double** ins, long numins, double** outs, long numouts,
                         long sampleframes, long, void*) {
  if (x->entete.z_disabled) return;
  if (numins < x->nb_sources + 1 || numouts < x->nb_sorties) return;
  mixer<double>(x, ins + 1, outs, static_cast<int>(std::min<long>(sampleframes, INT_MAX)));
}
