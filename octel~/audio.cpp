// The audio side: dsp methods and the two perform routines.
#include "atomique.h"
#include "loi.h"
#include "../noyau/controle.h"
#include "octel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

// Signal path: the law for every sample's position, without smoothing; T is
// the routine's arithmetic, the sample type. A slice of G samples at a
// time, each step a loop of a fixed count that the compiler turns into
// vectors (controle.h chooses their width); only the table reads and the
// rare huge angles are scalar. A position sample that is not a finite
// float gives silence for that sample: its source value and terms are
// taken as 0, and 0 times a gain of +0 is +0. Nothing of the record
// changes.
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

// m ? a : b through the bits, which the compiler keeps as a select: a
// plain ?: lets it move the law's division and root under a branch that the
// vectoriser then refuses.
template <class T>
NOYAU_EN_LIGNE T selon(bool m, T a, T b) {
  using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  const U masque = U(0) - U(m);
  return std::bit_cast<T>((std::bit_cast<U>(a) & masque) | (std::bit_cast<U>(b) & ~masque));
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
    const bool direct = octel_index_direct(u[s]);
    hors |= !direct;
    i[s] = static_cast<int32_t>(selon(direct, u[s], T(0))) & MASQUE;
  }
  if (hors)
    for (int s = 0; s < G; ++s) i[s] = octel_index_table(u[s]);
  for (int s = 0; s < G; ++s) i2[s] = octel_complement(i[s]);
}

// t[s] = table[i[s]], one plain load each: the empty asm keeps the
// vectoriser from emulating a gather, which costs more.
NOYAU_EN_LIGNE void lire_table(const float* table, const int32_t* i, float* t) {
  for (int s = 0; s < G; ++s) {
    int32_t k = i[s];
    __asm__("" : "+r"(k));
    t[s] = table[k];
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

// The source and position of G samples from the inlets, a sample whose
// position is not a finite float silent at the centre.
template <class T, int TYPE>
NOYAU_EN_LIGNE void positions(const contexte<T>& cx, const T* const* e, T* v, T* px, T* py, T* pz) {
  constexpr bool angles = TYPE == 0 || TYPE == 2;
  alignas(32) T a[angles ? G : 1], b[angles ? G : 1], c[angles ? G : 1];
  T* pa = angles ? a : px;
  T* pb = angles ? b : py;
  T* pc = angles ? c : pz;
  const T *e0 = e[0], *e1 = e[1], *e2 = e[2], *e3 = e[3];
  for (int s = 0; s < G; ++s) {
    const T v0 = e0[s], a0 = e1[s], b0 = e2[s], c0 = e3[s];
    // & on ints, not &&: every test made, no branch, so the loop vectorises.
    const bool fini = (int(fini_simple(a0)) & int(fini_simple(b0)) & int(fini_simple(c0))) != 0;
    v[s] = selon(fini, v0, T(0));
    pa[s] = selon(fini, a0, T(0));
    pb[s] = selon(fini, b0, T(0));
    pc[s] = selon(fini, c0, T(0));
  }
  if constexpr (angles) {
    alignas(32) int32_t i[G], i2[G];
    alignas(32) float ti[G], ti2[G];
    indices(b, i, i2, [](T u) { return octel_pas_azimut(u); });
    lire_table(cx.table, i, ti);
    lire_table(cx.table, i2, ti2);
    // The zenith angle's entries, spherical only (polar reads none).
    alignas(32) float tj[TYPE == 2 ? G : 1], tj2[TYPE == 2 ? G : 1];
    const float *pj = ti, *pj2 = ti2;
    if constexpr (TYPE == 2) {
      alignas(32) int32_t j[G], j2[G];
      indices(c, j, j2, [](T u) { return octel_pas_zenith(u); });
      lire_table(cx.table, j, tj);
      lire_table(cx.table, j2, tj2);
      pj = tj, pj2 = tj2;
    }
    for (int s = 0; s < G; ++s) octel_depuis_table(TYPE, a[s], c[s], ti[s], ti2[s], pj[s], pj2[s], px[s], py[s], pz[s]);
  }
}

// The law's four terms of G positions. A far source's terms are the
// centre's with w = 0, computed once: every lane computes the near terms and
// then takes those, so that the loop has no branch.
template <int N, class T>
NOYAU_EN_LIGNE void termes(const contexte<T>& cx, const T* px, const T* py, const T* pz, T* X, T* Y, T* Z, T* W) {
  const float offset = cx.offset;
  const octel_termes<T> loin = octel_termes_de<T, T>(T(0), T(0), T(0), offset, T(0));
  for (int s = 0; s < N; ++s) {
    const bool proche = octel_proche<T, T>(px[s], py[s], pz[s]);
    const octel_termes<T> t = octel_termes_de<T, T>(px[s], py[s], pz[s], offset, T(1));
    X[s] = selon(proche, t.X, loin.X);
    Y[s] = selon(proche, t.Y, loin.Y);
    Z[s] = selon(proche, t.Z, loin.Z);
    W[s] = selon(proche, t.W, loin.W);
  }
}

// o = v * gain for the eight loudspeakers of a cube: octel_somme_hp's
// sums, W +- A and then +- B computed once for the loudspeakers that share
// them.
template <int N, class T>
NOYAU_EN_LIGNE void produits_cube(const contexte<T>& cx, const T* v, const T* X, const T* Y, const T* Z,
                                  const T* W, T* __restrict o0, T* __restrict o1, T* __restrict o2,
                                  T* __restrict o3, T* __restrict o4, T* __restrict o5, T* __restrict o6,
                                  T* __restrict o7) {
  const T k = cx.k, C = cx.C, S = cx.S, CP = cx.CP, SP = cx.SP;
  for (int s = 0; s < N; ++s) {
    const T a = X[s] * C * CP, b = Y[s] * S * CP, z = Z[s] * SP;
    const T p = W[s] + a, m = W[s] - a;
    const T pp = p + b, pm = p - b, mp = m + b, mm = m - b;
    o0[s] = v[s] * octel_gain_de<T, T>(k, pp + z);
    o1[s] = v[s] * octel_gain_de<T, T>(k, pp - z);
    o2[s] = v[s] * octel_gain_de<T, T>(k, pm + z);
    o3[s] = v[s] * octel_gain_de<T, T>(k, pm - z);
    o4[s] = v[s] * octel_gain_de<T, T>(k, mp + z);
    o5[s] = v[s] * octel_gain_de<T, T>(k, mp - z);
    o6[s] = v[s] * octel_gain_de<T, T>(k, mm + z);
    o7[s] = v[s] * octel_gain_de<T, T>(k, mm - z);
  }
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

// Samples d to d + H of a slice.
constexpr int H = 8;

template <class T>
NOYAU_EN_LIGNE void termes_de(const contexte<T>& cx, etape<T>& t, int d) {
  termes<H>(cx, t.px + d, t.py + d, t.pz + d, t.X + d, t.Y + d, t.Z + d, t.W + d);
}

template <class T>
NOYAU_EN_LIGNE void produire(const contexte<T>& cx, const etape<T>& t, T* const* o, int d) {
  if (cx.symetrique)
    produits_cube<H>(cx, t.v + d, t.X + d, t.Y + d, t.Z + d, t.W + d, o[cx.combinaison[0]] + d,
                     o[cx.combinaison[1]] + d, o[cx.combinaison[2]] + d, o[cx.combinaison[3]] + d,
                     o[cx.combinaison[4]] + d, o[cx.combinaison[5]] + d, o[cx.combinaison[6]] + d,
                     o[cx.combinaison[7]] + d);
  else {
    T* od[OCTEL_NB_HP];
    for (int i = 0; i < OCTEL_NB_HP; ++i) od[i] = o[i] + d;
    produits<H>(cx, t.v + d, t.X + d, t.Y + d, t.Z + d, t.W + d, od);
  }
}

// One slice: the positions, then the terms of H samples before the
// products of the H previous ones, so that the processor overlaps the
// divisions of the first with the multiplications and stores of the
// second.
template <class T, int TYPE>
NOYAU_EN_LIGNE void tranche(const contexte<T>& cx, const T* const* e, T* const* o) {
  etape<T> t;
  positions<T, TYPE>(cx, e, t.v, t.px, t.py, t.pz);
  termes_de(cx, t, 0);
  for (int d = H; d < G; d += H) {
    termes_de(cx, t, d);
    produire(cx, t, o, d - H);
  }
  produire(cx, t, o, G - H);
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
template <class T, int TYPE>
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
    tranche<T, TYPE>(cx, e, o);
    if (n < G)
      for (int i = 0; i < OCTEL_NB_HP; ++i) std::copy(reste[i], reste[i] + n, sorties[i] + d);
  }
}

template <class T>
NOYAU_EN_LIGNE void chemin_signal(t_octel_tilde* x, const T* const* entrees, const bool* connecte, T* const* sorties,
                                  int nech) {
  const T tenu[3] = {static_cast<T>(lire(x->val_entree1)), static_cast<T>(lire(x->val_entree2)),
                     static_cast<T>(lire(x->val_entree3))};
  contexte<T> cx;
  preparer(x, cx);
  switch (lire(x->type_repere)) {
    case 0:
      return chemin_type<T, 0>(cx, entrees, connecte, sorties, nech, tenu);
    case 2:
      return chemin_type<T, 2>(cx, entrees, connecte, sorties, nech, tenu);
    default:
      return chemin_type<T, 1>(cx, entrees, connecte, sorties, nech, tenu);
  }
}

NOYAU_CLONES void signal32(t_octel_tilde* x, const float* const* e, const bool* c, float* const* s, int nech) {
  chemin_signal(x, e, c, s, nech);
}
NOYAU_CLONES void signal64(t_octel_tilde* x, const double* const* e, const bool* c, double* const* s, int nech) {
  chemin_signal(x, e, c, s, nech);
}
void signal_bloc(t_octel_tilde* x, const float* const* e, const bool* c, float* const* s, int nech) {
  signal32(x, e, c, s, nech);
}
void signal_bloc(t_octel_tilde* x, const double* const* e, const bool* c, double* const* s, int nech) {
  signal64(x, e, c, s, nech);
}

// One block of either chain. T is the signal path's arithmetic.
template <class T, class S>
void traiter_bloc(t_octel_tilde* x, const S* const* entrees, S** sorties, int nech) {
  if (x->entete.z_disabled || nech <= 0) return;
  bool connecte[4];
  for (int m = 0; m < 4; ++m) connecte[m] = lire(x->entree_connectee[m]) != 0;
  if (!connecte[0]) {
    for (int i = 0; i < OCTEL_NB_HP; ++i) std::fill(sorties[i], sorties[i] + nech, S(0));
    return;
  }
  // Held values follow the last sample of a connected position inlet, read
  // before any output is written; a sample that is not a finite float is
  // not kept.
  float* tenus[3] = {&x->val_entree1, &x->val_entree2, &x->val_entree3};
  for (int m = 1; m <= 3; ++m)
    if (connecte[m]) {
      const float dernier = static_cast<float>(entrees[m][nech - 1]);
      if (std::isfinite(dernier)) ecrire(*tenus[m - 1], dernier);
    }
  const bool signal = !lire(x->entrees_muettes) && (connecte[1] || connecte[2] || connecte[3]);
  if (signal)
    signal_bloc(x, entrees, connecte, sorties, nech);
  else
    noyau::chemin_controle(x, OCTEL_NB_HP, entrees[0], sorties, nech);
}

}  // namespace

void octel_tilde_dsp(t_octel_tilde* x, t_signal** sp, short* count) {
  for (int m = 0; m < 4; ++m) ecrire(x->entree_connectee[m], count[m]);
  auto v = [sp](int k) { return reinterpret_cast<t_int>(sp[k]->s_vec); };
  dsp_add(octel_tilde_perform_signal, 14, reinterpret_cast<t_int>(x), v(0), v(1), v(2), v(3), v(4),
          v(5), v(6), v(7), v(8), v(9), v(10), v(11), static_cast<t_int>(sp[0]->s_n));
}

void octel_tilde_dsp64(t_octel_tilde* x, t_object* dsp64, short* count, double, long, long) {
  for (int m = 0; m < 4; ++m) ecrire(x->entree_connectee[m], count[m]);
  object_method(dsp64, gensym("dsp_add64"), x,
                reinterpret_cast<t_perfroutine64>(octel_tilde_perform_signal64), 0L,
                static_cast<void*>(nullptr));
}

t_int* octel_tilde_perform_signal(t_int* w) {
  auto* x = reinterpret_cast<t_octel_tilde*>(w[1]);
  const float* entrees[4];
  float* sorties[OCTEL_NB_HP];
  for (int m = 0; m < 4; ++m) entrees[m] = reinterpret_cast<const float*>(w[2 + m]);
  for (int i = 0; i < OCTEL_NB_HP; ++i) sorties[i] = reinterpret_cast<float*>(w[6 + i]);
  const t_int n = w[14];
  traiter_bloc<float>(x, entrees, sorties, static_cast<int>(std::clamp<t_int>(n, 0, INT32_MAX)));
  return w + 15;
}

void octel_tilde_perform_signal64(t_octel_tilde* x, t_object*, double** ins, long numins,
                                  double** outs, long numouts, long sampleframes, long, void*) {
  if (numins < 4 || numouts < OCTEL_NB_HP) return;
  const double* entrees[4] = {ins[0], ins[1], ins[2], ins[3]};
  traiter_bloc<double>(x, entrees, outs,
                       static_cast<int>(std::clamp<long>(sampleframes, 0, INT32_MAX)));
}
