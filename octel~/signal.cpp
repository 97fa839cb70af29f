// The signal path: the law for every sample's position, without smoothing,
// on vectors of samples (loi.h over lanes). Nothing of the record changes.
//
// Vectors pass by value throughout this file, always to inlined functions:
// none crosses a call, so the compilers' note on the vector calling
// convention does not apply to any of it.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "kernel/atomics.h"
#include "octel~/loi.h"
#include "octel~/octel.h"
#include "octel~/optimisation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

using noyau::charger, noyau::diffuser, noyau::ranger;

// T is the routine's arithmetic, the sample type. A slice of G samples at
// a time, each step a loop of a fixed count on vectors of samples (their
// width: octel_vecteur); only the table reads and the rare huge angles are
// scalar. A position sample that is not a finite float gives silence for
// that sample: its source value and terms are taken as 0, and 0 times a
// gain of +0 is +0.
constexpr int G = 64;

// What a block's slices share. When the eight directions differ only in
// the signs of their cosines (the cube's corners), the directional
// products (X c) cp, (Y s) cp and Z sp of a sample are one product each up
// to sign, exactly, and the sums share their first two terms: combinaison
// names the loudspeaker of each sign pattern (bit 2: x, 1: y, 0: z term
// negative).
template <class T>
struct contexte {
  const float* table;
  float offset;
  T k;
  const float *c, *sn, *cp, *sp;
  bool symetrique;
  T C, S, CP, SP;
  int combinaison[OCTEL_NB_HP];
};

// The loudspeaker of each sign pattern in the layout that octel~.cpp
// builds (octel_teta_hp, octel_phi_hp): the pattern of loudspeaker i is
// CUBE_MOTIF[i].
constexpr uint32_t CUBE_MOTIF[OCTEL_NB_HP] = {5, 1, 3, 7, 4, 0, 2, 6};

template <class T>
NOYAU_EN_LIGNE void preparer(const t_octel_tilde* x, contexte<T>& cx) {
  cx.table = x->table_cos;
  cx.offset = lire(x->offset);
  cx.k = octel_k<T>();
  cx.c = x->cos_hp, cx.sn = x->sin_hp, cx.cp = x->cos_phi_hp, cx.sp = x->sin_phi_hp;
  const uint32_t module = 0x7fffffff;
  auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
  const uint32_t C = bits(cx.c[0]) & module, S = bits(cx.sn[0]) & module, CP = bits(cx.cp[0]) & module,
                 SP = bits(cx.sp[0]) & module;
  cx.C = std::bit_cast<float>(C), cx.S = std::bit_cast<float>(S), cx.CP = std::bit_cast<float>(CP),
  cx.SP = std::bit_cast<float>(SP);
  // The layout octel~.cpp builds, first, in one pass of eight lanes: every
  // magnitude that of loudspeaker 0 and every sign pattern where it puts it.
  // Then the general search below would find the same: all eight patterns,
  // each at CUBE_MOTIF's loudspeaker.
  {
    using v8u = uint32_t __attribute__((vector_size(32)));
    const v8u c = charger<v8u>(cx.c), s = charger<v8u>(cx.sn), cp = charger<v8u>(cx.cp), sp = charger<v8u>(cx.sp);
    const v8u motif = (((c ^ cp) >> 31) << 2) | (((s ^ cp) >> 31) << 1) | (sp >> 31);
    const v8u attendu = {CUBE_MOTIF[0], CUBE_MOTIF[1], CUBE_MOTIF[2], CUBE_MOTIF[3],
                         CUBE_MOTIF[4], CUBE_MOTIF[5], CUBE_MOTIF[6], CUBE_MOTIF[7]};
    const v8u ecart = ((c & module) ^ C) | ((s & module) ^ S) | ((cp & module) ^ CP) | ((sp & module) ^ SP) |
                      (motif ^ attendu);
    uint32_t tout = 0;
    for (int i = 0; i < OCTEL_NB_HP; ++i) tout |= ecart[i];
    if (tout == 0) {
      for (int i = 0; i < OCTEL_NB_HP; ++i) cx.combinaison[CUBE_MOTIF[i]] = i;
      cx.symetrique = true;
      return;
    }
  }
  uint32_t ecart = 0, vus = 0;
  for (int i = 0; i < OCTEL_NB_HP; ++i) {
    const uint32_t c = bits(cx.c[i]), s = bits(cx.sn[i]), cp = bits(cx.cp[i]), sp = bits(cx.sp[i]);
    ecart |= ((c & module) ^ C) | ((s & module) ^ S) | ((cp & module) ^ CP) | ((sp & module) ^ SP);
    const uint32_t q = ((c ^ cp) >> 31) * 4 + ((s ^ cp) >> 31) * 2 + (sp >> 31);
    vus |= 1u << q;
    cx.combinaison[q] = i;
  }
  cx.symetrique = ecart == 0 && vus == 0xff;
}

// Table indices of G angles and of their quarter turns: a plain conversion
// where every step count is within int32 range, the law's exact reduction
// for the slice otherwise.
template <class T, class F>
NOYAU_EN_LIGNE void indices(const T* angle, int32_t* i, int32_t* i2, F pas) {
  alignas(32) T u[G];
  int hors = 0;
  for (int s = 0; s < G; ++s) {
    u[s] = pas(angle[s]);
    const bool direct = noyau::indice_direct(u[s]);
    hors |= !direct;
    i[s] = static_cast<int32_t>(octel_selon(direct, u[s], T(0))) & MASQUE;
  }
  if (hors)
    for (int s = 0; s < G; ++s) i[s] = noyau::indice_table(u[s]);
  for (int s = 0; s < G; ++s) i2[s] = noyau::indice_sinus(i[s]);
}

// t[s] = table[i[s]], one plain load each, unrolled, as the loop's own
// counting and branch would cost as much as the reads.
NOYAU_EN_LIGNE void lire_table(const float* table, const int32_t* i, float* t) {
#pragma GCC unroll 16
  for (int s = 0; s < G; ++s) {
    // Within 0..4095, so a 64-bit index with no sign extension.
    t[s] = table[octel_indice_opaque(static_cast<uint32_t>(i[s]))];
  }
}

// True when a position value is a finite float: f - f is 0 exactly when f
// is finite, and a double rounds to an infinite float from 2^128 - 2^103
// on (half an ulp above FLT_MAX, which is odd), with no conversion.
template <class T>
NOYAU_EN_LIGNE bool fini_simple(T a) {
  if constexpr (sizeof(T) == sizeof(float))
    return a - a == T(0);
  else
    return std::fabs(a) < 0x1.ffffffp+127;
}

// Inlet values within BORNE in magnitude are finite floats; so are the
// coordinates they give (a table entry is at most 1 in magnitude, so
// |a t|, |a t t'| <= |a|), and r^2 <= 3 BORNE^2 (1 + 2^-23)^2 stays far
// within float range, let alone double's. For a slice of such values
// fini_simple and octel_proche hold on every sample, and their selections
// return what they are given.
constexpr double BORNE = 0x1p62;

// The source and position of G samples from the inlets, a sample whose
// position is not a finite float silent at the centre. True when some
// inlet value is beyond BORNE (or NaN), so that the slice takes the exact
// tests.
template <bool Large, class T, int TYPE>
NOYAU_EN_LIGNE bool positions(const contexte<T>& cx, const T* const* e, T* v, T* px, T* py, T* pz) {
  constexpr bool angles = TYPE == 0 || TYPE == 2;
  alignas(32) T a[angles ? G : 1], b[angles ? G : 1], c[angles ? G : 1];
  T* pa = angles ? a : px;
  T* pb = angles ? b : py;
  T* pc = angles ? c : pz;
  const T *e0 = e[0], *e1 = e[1], *e2 = e[2], *e3 = e[3];
  // The copies and the test a vector at a time. The angles and distances
  // of a slice within BORNE are read where they lie: every read of them is
  // made here, before any outlet is written.
  using V = octel_vecteur<T, Large>;
  using M = decltype(V{} < V{});
  constexpr int L = sizeof(V) / sizeof(T);
  const V borne = diffuser<V>(T(BORNE));
  M dedans = ~M{};
#pragma GCC unroll 4
  for (int s = 0; s < G; s += L) {
    V v0 = charger<V>(e0 + s), a0 = charger<V>(e1 + s), b0 = charger<V>(e2 + s), c0 = charger<V>(e3 + s);
    if constexpr (angles)
      octel_en_registres(v0);
    else
      octel_en_registres(v0, a0, b0, c0);
    ranger(v + s, v0);
    if constexpr (!angles) ranger(pa + s, a0), ranger(pb + s, b0), ranger(pc + s, c0);
    // NaN fails the comparison.
    dedans &= (noyau::valeur_absolue(a0) <= borne) & (noyau::valeur_absolue(b0) <= borne) & (noyau::valeur_absolue(c0) <= borne);
  }
  bool hors = false;
  for (int l = 0; l < L; ++l) hors |= dedans[l] == 0;
  const T *sa = e1, *sb = e2, *sc = e3;
  if (hors) {
    sa = pa, sb = pb, sc = pc;
    for (int s = 0; s < G; ++s) {
      const T a0 = e1[s], b0 = e2[s], c0 = e3[s];
      // & on ints, not &&: every test made, no branch, so the loop vectorises.
      const bool fini = (int(fini_simple(a0)) & int(fini_simple(b0)) & int(fini_simple(c0))) != 0;
      v[s] = octel_selon(fini, v[s], T(0));
      pa[s] = octel_selon(fini, a0, T(0));
      pb[s] = octel_selon(fini, b0, T(0));
      pc[s] = octel_selon(fini, c0, T(0));
    }
  }
  if constexpr (angles) {
    alignas(32) int32_t i[G], i2[G];
    alignas(32) float ti[G], ti2[G];
    indices(sb, i, i2, [](T u) { return noyau::produit_table(u); });
    lire_table(cx.table, i, ti);
    lire_table(cx.table, i2, ti2);
    // The zenith angle's entries, spherical only (polar reads none).
    alignas(32) float tj[TYPE == 2 ? G : 1], tj2[TYPE == 2 ? G : 1];
    const float *pj = ti, *pj2 = ti2;
    if constexpr (TYPE == 2) {
      alignas(32) int32_t j[G], j2[G];
      indices(sc, j, j2, [](T u) { return octel_produit_zenith(u); });
      lire_table(cx.table, j, tj);
      lire_table(cx.table, j2, tj2);
      pj = tj, pj2 = tj2;
    }
    for (int s = 0; s < G; ++s)
      octel_depuis_table(TYPE, sa[s], sc[s], ti[s], ti2[s], pj[s], pj2[s], px[s], py[s], pz[s]);
  }
  return hors;
}

// The cube's values as vectors: k and the magnitudes of the directions.
template <class V>
struct cube_v {
  V k, C, S, CP, SP;
};

// The gain of the loudspeaker of sign pattern J, the law's sum with the
// directional products a, b, z each signed by its bit of J.
template <int J, class V>
NOYAU_EN_LIGNE V gain_motif(V k, const octel_termes<V>& t, V a, V b, V z) {
  return octel_gain_de<V, V>(k, octel_somme_hp(t.W, J & 4 ? -a : a, J & 2 ? -b : b, J & 1 ? -z : z));
}

// o[j][0..L) = v * gain of the loudspeaker of sign pattern j, for the eight
// of a cube: the three products computed once, each sum's first two terms
// shared by the loudspeakers that have them.
template <class V, class T>
NOYAU_EN_LIGNE void produits_cube(cube_v<V> c, V v, const octel_termes<V>& t, T* const* o) {
  const V a = t.X * c.C * c.CP, b = t.Y * c.S * c.CP, z = t.Z * c.SP;
  ranger(o[0], v * gain_motif<0>(c.k, t, a, b, z));
  ranger(o[1], v * gain_motif<1>(c.k, t, a, b, z));
  ranger(o[2], v * gain_motif<2>(c.k, t, a, b, z));
  ranger(o[3], v * gain_motif<3>(c.k, t, a, b, z));
  ranger(o[4], v * gain_motif<4>(c.k, t, a, b, z));
  ranger(o[5], v * gain_motif<5>(c.k, t, a, b, z));
  ranger(o[6], v * gain_motif<6>(c.k, t, a, b, z));
  ranger(o[7], v * gain_motif<7>(c.k, t, a, b, z));
}

// Any other layout: each loudspeaker's gain as the law writes it.
template <int N, class T>
NOYAU_EN_LIGNE void produits(const contexte<T>& cx, const T* v, const T* X, const T* Y, const T* Z, const T* W,
                             T* const* o) {
  for (int i = OCTEL_NB_HP - 1; i >= 0; --i) {
    const T c = cx.c[i], sn = cx.sn[i], cp = cx.cp[i], sp = cx.sp[i], k = cx.k;
    T* oi = o[i];
    for (int s = 0; s < N; ++s) oi[s] = v[s] * octel_gain_hp<T, T>({X[s], Y[s], Z[s], W[s]}, k, c, sn, cp, sp);
  }
}

// A slice between its inlets and its outlets: each sample's source,
// position and four terms.
template <class T>
struct etape {
  alignas(32) T v[G], px[G], py[G], pz[G], X[G], Y[G], Z[G], W[G];
};

// Samples d to d + H of a slice, whose terms are computed before the
// products of the H previous ones: the processor then overlaps the
// divisions and roots of the first with the multiplications and stores of
// the second, which would otherwise wait in its queues for their quotients.
constexpr int H = 8;

// The terms of the slice's samples d to d + H, into t. Proches: every
// sample's r^2 is known to be finite (BORNE).
template <bool Proches, class V, class T>
NOYAU_EN_LIGNE void termes_de(etape<T>& t, int d, V o) {
  constexpr int L = sizeof(V) / sizeof(T);
#pragma GCC unroll 4
  for (int s = d; s < d + H; s += L) {
    const octel_termes<V> tv =
        octel_encoder<V, V, Proches>(charger<V>(t.px + s), charger<V>(t.py + s), charger<V>(t.pz + s), o);
    ranger(t.X + s, tv.X), ranger(t.Y + s, tv.Y), ranger(t.Z + s, tv.Z), ranger(t.W + s, tv.W);
  }
}

// The products of the slice's samples d to d + H on a cube, outlet j of
// sign pattern j in o.
template <class V, class T>
NOYAU_EN_LIGNE void produire_cube(const etape<T>& t, int d, cube_v<V> c, T* const* o) {
  constexpr int L = sizeof(V) / sizeof(T);
#pragma GCC unroll 4
  for (int s = d; s < d + H; s += L) {
    T* os[OCTEL_NB_HP];
    for (int j = 0; j < OCTEL_NB_HP; ++j) os[j] = o[j] + s;
    produits_cube(c, charger<V>(t.v + s),
                  {charger<V>(t.X + s), charger<V>(t.Y + s), charger<V>(t.Z + s), charger<V>(t.W + s)}, os);
  }
}

// The terms and products of a slice whose sources and positions are
// ready.
template <bool Large, bool Proches, class T>
NOYAU_EN_LIGNE void termes_produits(const contexte<T>& cx, etape<T>& t, T* const* o) {
  using V = octel_vecteur<T, Large>;
  const V vo = diffuser<V>(static_cast<T>(cx.offset));
  if (cx.symetrique) {
    const V k = diffuser<V>(cx.k), C = diffuser<V>(cx.C), S = diffuser<V>(cx.S), CP = diffuser<V>(cx.CP),
            SP = diffuser<V>(cx.SP);
    const cube_v<V> c = {k, C, S, CP, SP};
    T* oc[OCTEL_NB_HP];
    for (int j = 0; j < OCTEL_NB_HP; ++j) oc[j] = o[cx.combinaison[j]];
    termes_de<Proches>(t, 0, vo);
    for (int d = H; d < G; d += H) {
      termes_de<Proches>(t, d, vo);
      produire_cube(t, d - H, c, oc);
    }
    produire_cube(t, G - H, c, oc);
  } else {
    for (int d = 0; d < G; d += H) termes_de<Proches>(t, d, vo);
    produits<G>(cx, t.v, t.X, t.Y, t.Z, t.W, o);
  }
}

// One slice: the positions, then the terms and products, with the exact
// tests only where some inlet value is beyond BORNE.
template <bool Large, class T, int TYPE>
NOYAU_EN_LIGNE void tranche(const contexte<T>& cx, const T* const* e, T* const* o) {
  etape<T> t;
  if (positions<Large, T, TYPE>(cx, e, t.v, t.px, t.py, t.pz))
    termes_produits<Large, false>(cx, t, o);
  else
    termes_produits<Large, true>(cx, t, o);
}

// True when two blocks of n samples share memory.
template <class T>
bool se_touchent(const T* a, const T* b, int n) {
  const auto pa = reinterpret_cast<std::uintptr_t>(a), pb = reinterpret_cast<std::uintptr_t>(b);
  const auto taille = static_cast<std::uintptr_t>(n) * sizeof(T);
  return pa < pb + taille && pb < pa + taille;
}

// True when an outlet overlaps an inlet other than by being its buffer:
// then each slice's inputs are copied before its outlets are written.
template <class T>
bool recouvrement(const T* const* entrees, const bool* connecte, T* const* sorties, int nech) {
  for (int i = 0; i < OCTEL_NB_HP; ++i)
    for (int m = 0; m < 4; ++m)
      if ((m == 0 || connecte[m]) && sorties[i] != entrees[m] &&
          se_touchent(sorties[i], entrees[m], nech))
        return true;
  return false;
}

// Whole slices straight from and to the buffers, the last few samples
// through copies. Inlets without a signal give their held values. A slice
// reads all its inputs before it writes an outlet, so an outlet may share
// an inlet's memory within a block of one slice, or be its buffer in a
// longer one; an outlet that would overwrite the next slice's inputs has
// each slice's inputs copied first.
template <bool Large, class T, int TYPE>
NOYAU_EN_LIGNE void chemin_type(const contexte<T>& cx, const T* const* entrees, const bool* connecte,
                                T* const* sorties, int nech, const T* tenu) {
  alignas(32) T tenus[3][G], copie[4][G], reste[OCTEL_NB_HP][G];
  const T* e[4];
  T* o[OCTEL_NB_HP];
  const bool pas[4] = {true, connecte[1], connecte[2], connecte[3]};
  for (int m = 1; m < 4; ++m)
    if (!pas[m]) std::fill(tenus[m - 1], tenus[m - 1] + G, tenu[m - 1]);
  const bool copier = nech > G && recouvrement(entrees, connecte, sorties, nech);
  for (int d = 0; d < nech; d += G) {
    const int n = nech - d < G ? nech - d : G;
    for (int m = 0; m < 4; ++m) {
      e[m] = pas[m] ? entrees[m] + d : tenus[m - 1];
      if (n < G || (copier && pas[m])) {
        std::copy(e[m], e[m] + n, copie[m]);
        std::fill(copie[m] + n, copie[m] + G, m == 0 ? T(0) : copie[m][0]);
        e[m] = copie[m];
      }
    }
    for (int i = 0; i < OCTEL_NB_HP; ++i) o[i] = n == G ? sorties[i] + d : reste[i];
    tranche<Large, T, TYPE>(cx, e, o);
    if (n < G)
      for (int i = 0; i < OCTEL_NB_HP; ++i) std::copy(reste[i], reste[i] + n, sorties[i] + d);
  }
}

template <bool Large, class T>
NOYAU_EN_LIGNE void chemin_signal(t_octel_tilde* x, const T* const* entrees, const bool* connecte, T* const* sorties,
                                  int nech) {
  const T tenu[3] = {static_cast<T>(lire(x->val_entree1)), static_cast<T>(lire(x->val_entree2)),
                     static_cast<T>(lire(x->val_entree3))};
  contexte<T> cx;
  preparer(x, cx);
  switch (lire(x->type_repere)) {
    case 0:
      return chemin_type<Large, T, 0>(cx, entrees, connecte, sorties, nech, tenu);
    case 2:
      return chemin_type<Large, T, 2>(cx, entrees, connecte, sorties, nech, tenu);
    default:
      return chemin_type<Large, T, 1>(cx, entrees, connecte, sorties, nech, tenu);
  }
}

NOYAU_DEUX_VERSIONS(void signal32(t_octel_tilde* x, const float* const* entrees, const bool* connecte,
                                  float* const* sorties, int nech),
                    chemin_signal<Large>(x, entrees, connecte, sorties, nech))
NOYAU_DEUX_VERSIONS(void signal64(t_octel_tilde* x, const double* const* entrees, const bool* connecte,
                                  double* const* sorties, int nech),
                    chemin_signal<Large>(x, entrees, connecte, sorties, nech))

}  // namespace

// The builds are chosen where they are defined, so the other files call
// them through these.
void octel_tilde_chemin_signal(t_octel_tilde* x, const float* const* entrees, const bool* connecte,
                               float* const* sorties, int nech) {
  signal32(x, entrees, connecte, sorties, nech);
}
void octel_tilde_chemin_signal(t_octel_tilde* x, const double* const* entrees, const bool* connecte,
                               double* const* sorties, int nech) {
  signal64(x, entrees, connecte, sorties, nech);
}
