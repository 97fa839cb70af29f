// The audio side: dsp methods and the two perform routines.
//
// The law runs on vectors of samples here through always-inlined functions
// (loi.h), so no vector crosses a call and the compiler's note on vector
// calling conventions, which gcc gives where it instantiates them, does not
// apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "halmo~/halmo.h"
#include "halmo~/optimisation.h"
#include "kernel/atomics.h"
#include "kernel/dsp.h"
#include "kernel/glide.h"
#include "kernel/lanes.h"
#include "kernel/table.h"
#include "halmo~/loi.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using noyau::diffuser;

// Eight samples of the signal path in vectors of T: the law's three terms
// and the source of each, the law applied to whole vectors (loi.h).
template <class T>
struct lot {
  using V = typename noyau::vecteur_de<T>::type;
  static constexpr int N = 8 * sizeof(T) / 32, LANES = 32 / sizeof(T);
  halmo_termes<V> t[N];
  V v[N];
};

template <class T>
NOYAU_EN_LIGNE lot<T> encoder_lot(const T* px, const T* py, const T* v, T offset) {
  using V = typename lot<T>::V;
  const V vo = diffuser<V>(offset);
  lot<T> l;
#pragma GCC unroll 8
  for (int q = 0; q < lot<T>::N; ++q) {
    V x, y;
    std::memcpy(&x, px + q * lot<T>::LANES, sizeof x);
    std::memcpy(&y, py + q * lot<T>::LANES, sizeof y);
    std::memcpy(&l.v[q], v + q * lot<T>::LANES, sizeof l.v[q]);
    l.t[q] = halmo_encoder<V, V>(x, y, vo);
  }
  return l;
}

// The ring as the signal path reads it: each loudspeaker's cosine, sine
// and distance in the chain's arithmetic, and what may be left out.
template <class T>
struct anneau_signal {
  T c[HALMO_MAX_HP], s[HALMO_MAX_HP], d[HALMO_MAX_HP];
  // The same as whole vectors, for the 256-bit path.
  using V = typename noyau::vecteur_de<T>::type;
  V vc[HALMO_MAX_HP], vs[HALMO_MAX_HP], vd[HALMO_MAX_HP];
  bool unite;  // every distance is 1
  bool borne;  // with the block's offset, no term of a source within
               // halmo_coordonnee_bornee can make a gain overflow
};

// o[0..m) = v * gain of loudspeaker k, for the lot's first m <= 8 samples.
// Unite: every distance of the ring is 1; Borne: no gain can overflow.
template <bool Unite, bool Borne, class T>
NOYAU_EN_LIGNE void ecrire_lot(T* o, int m, const lot<T>& l, const anneau_signal<T>& a, int k, T kn) {
  using V = typename lot<T>::V;
  const V vc = diffuser<V>(a.c[k]), vs = diffuser<V>(a.s[k]), vd = diffuser<V>(a.d[k]), vk = diffuser<V>(kn);
  T* cible = o;
  T t[8];
  if (m < 8) cible = t;
#pragma GCC unroll 8
  for (int q = 0; q < lot<T>::N; ++q) {
    const V g = halmo_positif(halmo_somme_hp<V, V, Unite>(l.t[q], vc, vs, vk, vd));
    const V w = l.v[q] * (Borne ? g : halmo_fini(g));
    std::memcpy(cible + q * lot<T>::LANES, &w, sizeof w);
  }
  if (m < 8) std::copy(t, t + m, o);
}

// The products of a slice of len samples whose positions px, py and
// source v are ready, outlet k from o[k]: the slice's terms eight samples
// at a time, then each outlet's slice in one go, the ring's values held in
// registers throughout. The baseline build's form.
template <bool Unite, bool Borne, class T>
NOYAU_EN_LIGNE void ecrire_tranche(T* const* o, int n, int len, const T* px, const T* py, const T* v, T offset,
                                   const anneau_signal<T>& a, T kn) {
  constexpr int L = noyau::TRANCHE;
  const int pleins = len / 8, reste = len % 8;
  lot<T> lots[L / 8];
  for (int g = 0; g * 8 < len; ++g) lots[g] = encoder_lot(px + 8 * g, py + 8 * g, v + 8 * g, offset);
  for (int k = 0; k < n; ++k) {
    for (int g = 0; g < pleins; ++g) ecrire_lot<Unite, Borne>(o[k] + 8 * g, 8, lots[g], a, k, kn);
    if (reste) ecrire_lot<Unite, Borne>(o[k] + 8 * pleins, reste, lots[pleins], a, k, kn);
  }
}

// The same for 256-bit registers, one vector of samples at a time, the
// next vector's terms computed before this one's outlets are written, so
// that its divisions and root overlap this vector's products
// (calculer_ici).
// Each loudspeaker's values are read as whole vectors from memory: a
// broadcast would take a multiplier's turn, and the multipliers bound
// this loop.
template <bool Unite, bool Borne, class T>
NOYAU_EN_LIGNE void ecrire_tranche_large(T* const* o, int n, int len, const T* px, const T* py, const T* v,
                                         T offset, const anneau_signal<T>& a, T kn) {
  using V = typename noyau::vecteur_de<T>::type;
  constexpr int W = 32 / sizeof(T);
  const V vo = diffuser<V>(offset), vk = diffuser<V>(kn);
  const int lots = (len + W - 1) / W;
  halmo_termes<V> t[noyau::TRANCHE / W];
  const auto encoder = [&](int g) __attribute__((always_inline)) {
    halmo_termes<V> e = halmo_encoder<V, V>(noyau::charger<V>(px + g * W), noyau::charger<V>(py + g * W), vo);
    calculer_ici(e);
    t[g] = e;
  };
  encoder(0);
  for (int g = 0; g < lots; ++g) {
    if (g + 1 < lots) encoder(g + 1);
    const int i = g * W;
    const halmo_termes<V> e = t[g];
    const V source = noyau::charger<V>(v + i);
    const auto produit = [&](int k) __attribute__((always_inline)) {
      const V gain = positif_large(halmo_somme_hp<V, V, Unite>(e, a.vc[k], a.vs[k], vk, a.vd[k]));
      return source * (Borne ? gain : halmo_fini(gain));
    };
    if (len - i >= W) {
      for (int k = 0; k < n; ++k) noyau::ranger(o[k] + i, produit(k));
    } else {
      for (int k = 0; k < n; ++k) {
        T w[W];
        noyau::ranger(w, produit(k));
        std::copy(w, w + (len - i), o[k] + i);
      }
    }
  }
}

// 1 when a coordinate of the slice is beyond halmo_coordonnee_bornee.
template <class T>
NOYAU_EN_LIGNE int hors_bornes(const T* px, const T* py) {
  int hors = 0;
  for (int s = 0; s < noyau::TRANCHE; ++s)
    hors |= int(!halmo_coordonnee_bornee(px[s])) | int(!halmo_coordonnee_bornee(py[s]));
  return hors;
}

// The cosine table's indices of a slice of angles in degrees, j[s] for
// the cosine and js[s] for the sine; false when a product does not fit an
// int32_t and the slice needs the law's exact reduction. The plain
// truncation is the law's own for every product that fits; AVX gives
// INT32_MIN for every other (beyond the range, infinite or NaN), which no
// product that fits can give, as -2^31 itself does not fit.
template <bool Large, class T>
NOYAU_EN_LIGNE bool indices_table(const T* degres, uint32_t* j, uint32_t* js) {
#ifdef HALMO_AVX2
  if constexpr (Large) return !indices_table_avx2(degres, j, js);
#endif
  int grand = 0;
  for (int s = 0; s < noyau::TRANCHE; ++s) {
    const T u = noyau::produit_table(degres[s]);
    const bool direct = noyau::indice_direct(u);
    grand |= !direct;
    j[s] = static_cast<uint32_t>(static_cast<int32_t>(direct ? u : T(0))) & uint32_t(noyau::MASQUE_TABLE);
  }
  for (int s = 0; s < noyau::TRANCHE; ++s) js[s] = noyau::indice_sinus(j[s]);
  return !grand;
}

// Signal path: the law for every sample's position, without smoothing, in
// the arithmetic T of the chain (the sample type, float or double). A slice
// of samples at a time: first each sample's position, then the law's three
// terms and the gains and products of every loudspeaker (ecrire_tranche,
// ecrire_tranche_large). A sample's inputs are all read before any of its
// outlets is written, so outlets may share the inlets' memory. A whole
// slice of connected inlets whose coordinates are all within
// halmo_coordonnee_bornee is read where it lies; any other is copied first.
// A non-finite position sample gives silence for that sample: its source
// value and terms are taken as 0, and a gain of 0 times 0 is +0.
template <bool Large, bool Unite, class T>
NOYAU_EN_LIGNE void chemin_anneau(t_halmo_tilde* x, int n, const anneau_signal<T>& a, const T* const* entrees,
                                  const bool* connecte, T* const* sorties, int nech) {
  constexpr int L = noyau::TRANCHE;
  const T offset = T(lire(x->offset));
  const T kn = halmo_normalisation<T>(n);
  const T tenu1 = T(lire(x->val_entree1)), tenu2 = T(lire(x->val_entree2));
  const bool polaire = lire(x->type_repere) == 0;
  const float* table = x->table_cos;
  alignas(32) T v[L], px[L], py[L];
  T* o[HALMO_MAX_HP];
  for (int debut = 0; debut < nech; debut += L) {
    const int len = nech - debut < L ? nech - debut : L;
    const T *ev = entrees[0] + debut, *ex = entrees[1] + debut, *ey = entrees[2] + debut;
    // Coordinates within max/2 are finite, and stay so through the polar
    // conversion (|r cos|, |r sin| <= |r|): then no sample is silenced and
    // no gain can overflow.
    int hors = len < L || !connecte[1] || !connecte[2] || hors_bornes(ex, ey);
    if (hors) {
      std::fill(v + len, v + L, T(0));
      std::copy(ev, ev + len, v);
      if (connecte[1]) std::copy(ex, ex + len, px);
      if (!connecte[1] || len < L) std::fill(px + (connecte[1] ? len : 0), px + L, tenu1);
      if (connecte[2]) std::copy(ey, ey + len, py);
      if (!connecte[2] || len < L) std::fill(py + (connecte[2] ? len : 0), py + L, tenu2);
      ev = v, ex = px, ey = py;
      // x - x is 0 exactly when x is finite.
      hors = hors_bornes(px, py);
      if (hors)
        for (int s = 0; s < L; ++s) {
          const bool fini = (px[s] - px[s] == T(0)) & (py[s] - py[s] == T(0));
          v[s] = fini ? v[s] : T(0);
          px[s] = fini ? px[s] : T(0);
          py[s] = fini ? py[s] : T(0);
        }
    }
    for (int k = 0; k < n; ++k) o[k] = sorties[k] + debut;
    alignas(32) uint32_t j[L], js[L];
    if (polaire) {
      // Table indices: plain truncations where the product fits an
      // int32_t, as it nearly always does; the law's exact reduction for
      // the slice otherwise. Unsigned, as they are never negative, so that
      // no sign extension precedes each read.
      if (!indices_table<Large>(ey, j, js))
        for (int s = 0; s < L; ++s) {
          j[s] = static_cast<uint32_t>(noyau::indice_table(noyau::produit_table(ey[s])));
          js[s] = noyau::indice_sinus(j[s]);
        }
      for (int s = 0; s < L; ++s) {
        const T r = ex[s];
        px[s] = r * T(table[j[s]]);
        py[s] = r * T(table[js[s]]);
      }
      ex = px, ey = py;
    }
    // Copied, silenced where not finite and converted, the slice may be
    // within range after all.
    if (hors) hors = hors_bornes(ex, ey);
    if constexpr (Large) {
      if (a.borne && !hors)
        ecrire_tranche_large<Unite, true>(o, n, len, ex, ey, ev, offset, a, kn);
      else
        ecrire_tranche_large<Unite, false>(o, n, len, ex, ey, ev, offset, a, kn);
    } else if (a.borne && !hors) {
      ecrire_tranche<Unite, true>(o, n, len, ex, ey, ev, offset, a, kn);
    } else {
      ecrire_tranche<Unite, false>(o, n, len, ex, ey, ev, offset, a, kn);
    }
  }
}

template <bool Large, class T>
NOYAU_EN_LIGNE void chemin_signal(t_halmo_tilde* x, int n, const T* const* entrees, const bool* connecte,
                                  T* const* sorties, int nech) {
  anneau_signal<T> a;
  a.unite = true;
  T dmax = 0;
  for (int k = 0; k < n; ++k) {
    a.c[k] = T(lire(x->cos_hp[k]));
    a.s[k] = T(lire(x->sin_hp[k]));
    a.d[k] = T(lire(x->dist_hp[k]));
    if constexpr (Large) {
      a.vc[k] = diffuser<typename anneau_signal<T>::V>(a.c[k]);
      a.vs[k] = diffuser<typename anneau_signal<T>::V>(a.s[k]);
      a.vd[k] = diffuser<typename anneau_signal<T>::V>(a.d[k]);
    }
    a.unite &= a.d[k] == T(1);
    dmax = std::max(dmax, std::fabs(a.d[k]));
  }
  a.borne = halmo_termes_bornes(T(lire(x->offset)), dmax);
  if (a.unite)
    chemin_anneau<Large, true>(x, n, a, entrees, connecte, sorties, nech);
  else
    chemin_anneau<Large, false>(x, n, a, entrees, connecte, sorties, nech);
}

// The two builds of each chain's signal path.
NOYAU_DEUX_VERSIONS(void signal32(t_halmo_tilde* x, int n, const float* const* entrees, const bool* connecte,
                                  float* const* sorties, int nech),
                    chemin_signal<Large>(x, n, entrees, connecte, sorties, nech))
NOYAU_DEUX_VERSIONS(void signal64(t_halmo_tilde* x, int n, const double* const* entrees, const bool* connecte,
                                  double* const* sorties, int nech),
                    chemin_signal<Large>(x, n, entrees, connecte, sorties, nech))
void signal_bloc(t_halmo_tilde* x, int n, const float* const* e, const bool* c, float* const* s, int nech) {
  signal32(x, n, e, c, s, nech);
}
void signal_bloc(t_halmo_tilde* x, int n, const double* const* e, const bool* c, double* const* s, int nech) {
  signal64(x, n, e, c, s, nech);
}

// One block of either chain, in the arithmetic of its samples.
template <class S>
void traiter_bloc(t_halmo_tilde* x, const S* const* entrees, S* const* sorties, int nech) {
  noyau::bloc_anneau<2>(x, entrees, sorties, nech, [](auto... a) { signal_bloc(a...); });
}

}  // namespace

void halmo_tilde_remplir_table_cos(float* table) {
  for (int j = 0; j < HALMO_TAILLE_TABLE; ++j)
    table[j] = static_cast<float>(std::cos(2.0 * j * static_cast<double>(HALMO_PI) / 4096.0));
}

// What the host calls: the dsp methods and the perform routines they
// register.
using routines =
    noyau::routines_signal<t_halmo_tilde, 3, HALMO_MAX_HP, traiter_bloc<float>, traiter_bloc<double>>;

void halmo_tilde_dsp(t_halmo_tilde* x, t_signal** sp, short* count) { routines::dsp(x, sp, count); }

void halmo_tilde_dsp64(t_halmo_tilde* x, t_object* dsp64, short* count, double, long, long) {
  routines::dsp64(x, dsp64, count);
}
