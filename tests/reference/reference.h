// Bit-identity of the optimised perform routines against plain references:
// a reference routine runs sample by sample, speaker by speaker, on a copy
// of the object's record taken just before the host runs the same block.
#pragma once

#include "patch.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace reference {

using Block = std::vector<std::vector<double>>;  // [channel][sample]

// A reproducible signal: sample i of stream `seed` depends on nothing else,
// so the test can compute again what the runtime fed to the object.
inline uint64_t melanger(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
inline double uniforme(uint64_t seed, long i) {
  return static_cast<double>(melanger(seed * 0x100000001b3ull + static_cast<uint64_t>(i)) >> 11) * 0x1p-53;
}

// Values in [lo, hi), with rare specials: exact zeros (the centre) and,
// when `hostile`, NaN and infinities.
inline embedded::Source aleatoire(uint64_t seed, double lo, double hi, bool hostile = false) {
  return [=](double* out, long start, int n) {
    for (int i = 0; i < n; ++i) {
      const double u = uniforme(seed, start + i), w = uniforme(seed ^ 0x5555, start + i);
      double v = lo + (hi - lo) * u;
      if (w < 0.02) v = 0.0;
      else if (hostile && w < 0.025) v = NAN;
      else if (hostile && w < 0.03) v = w < 0.0275 ? INFINITY : -INFINITY;
      out[i] = v;
    }
  };
}

// The three inlets of a ring plug-in's run: a random source; on the polar
// path random distances and, on an odd ring, random angles; on the
// cartesian path random x (unless the ring size is a multiple of 3) and
// random y. Position samples include non-finite ones.
inline std::vector<embedded::Source> sources_anneau(uint64_t graine, int m, bool polaire, bool cartesien) {
  std::vector<embedded::Source> sources(3);
  sources[0] = aleatoire(graine, -1, 1);
  if (polaire) {
    sources[1] = aleatoire(graine + 1, -1.5, 3, true);
    if (m % 2) sources[2] = aleatoire(graine + 2, -800, 800, true);
  } else if (cartesien) {
    if (m % 3) sources[1] = aleatoire(graine + 1, -3, 3, true);
    sources[2] = aleatoire(graine + 2, -3, 3, true);
  }
  return sources;
}

// A "list" to a random position before block b: x in [-2, 2), then y in
// [-2, 2) or an angle in [-300, 600) degrees.
inline std::string liste_aleatoire(uint64_t graine, int b, bool polaire) {
  return "list " + std::to_string(4 * uniforme(graine + 7, b) - 2) + " " +
         std::to_string(polaire ? 900 * uniforme(graine + 8, b) - 300 : 4 * uniforme(graine + 8, b) - 2);
}

// One sample of a control path by the plain rule, on a record's glide
// fields: each of the n current gains steps towards its target, the last
// step (or a step too small to move it) landing on it, then multiplies the
// source v into outlet k at s.
template <class X, class S>
void glisser_echantillon(X& x, int n, S v, std::vector<std::vector<S>>& out, int s) {
  for (int k = 0; k < n; ++k) {
    float& c = x.gain_courant[k];
    const float t = x.gain_cible[k], p = x.pas_gain[k];
    if (c != t) c = std::fabs(p) < std::fabs(t - c) && c + p != c ? c + p : t;
    out[k][s] = v * S(c);
  }
}

// The block the runtime writes into the inlets: each connected source, as
// floats on the 32-bit chain; zeros where nothing is connected.
inline Block entrees(const std::vector<embedded::Source>& sources, long start, int n, patch::Chain chain) {
  Block b(sources.size(), std::vector<double>(static_cast<std::size_t>(n), 0.0));
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (!sources[i]) continue;
    sources[i](b[i].data(), start, n);
    if (chain == patch::Chain::Bits32)
      for (double& v : b[i]) v = static_cast<double>(static_cast<float>(v));
  }
  return b;
}

template <class S>
std::vector<std::vector<S>> en(const Block& b) {
  std::vector<std::vector<S>> r;
  for (const auto& c : b) r.emplace_back(c.begin(), c.end());
  return r;
}

template <class S>
Block elargi(const std::vector<std::vector<S>>& b) {
  Block r;
  for (const auto& c : b) r.emplace_back(c.begin(), c.end());
  return r;
}

// Runs a reference routine on either chain: T the arithmetic of the signal
// path (float on the 32-bit chain, double on the 64-bit one), S the samples.
// `f` is a generic lambda taking (T{}, inputs as S, outputs as S).
template <class F>
Block sur_chaine(patch::Chain chain, const Block& in, int sorties, int n, F f) {
  if (chain == patch::Chain::Bits32) {
    auto i = en<float>(in);
    std::vector<std::vector<float>> o(static_cast<std::size_t>(sorties), std::vector<float>(static_cast<std::size_t>(n), -7.0f));
    f(float{}, i, o);
    return elargi(o);
  }
  auto i = en<double>(in);
  std::vector<std::vector<double>> o(static_cast<std::size_t>(sorties), std::vector<double>(static_cast<std::size_t>(n), -7.0));
  f(double{}, i, o);
  return elargi(o);
}

// Runs one block on the box and compares its outlets with `attendu` bit for
// bit (so +0 and -0 differ). Reports the first mismatch.
inline void comparer_bloc(patch::Box& box, const Block& attendu, int n, const std::string& ou) {
  box.run(n);
  int faux = 0;
  for (std::size_t k = 0; k < attendu.size(); ++k) {
    const std::vector<double>& o = box.out(static_cast<int>(k));
    for (int s = 0; s < n; ++s) {
      const double got = o[o.size() - static_cast<std::size_t>(n) + static_cast<std::size_t>(s)];
      const double want = attendu[k][static_cast<std::size_t>(s)];
      if (std::bit_cast<uint64_t>(got) != std::bit_cast<uint64_t>(want) && faux++ == 0)
        ADD_FAILURE() << ou << ": outlet " << k << " sample " << s << " is " << got << ", reference "
                      << want;
    }
  }
}

// Equal bit for bit, element by element.
template <class V>
bool memes_bits(const V* a, const V* b, int n) {
  for (int i = 0; i < n; ++i)
    if (std::memcmp(a + i, b + i, sizeof(V)) != 0) return false;
  return true;
}

// The cases every plug-in runs: both chains, outlets apart or on the
// inlets, and block sizes that glides do not divide.
struct Cas {
  patch::Chain chaine;
  bool partage;
  int bloc;
};

inline std::vector<Cas> cas_communs(int i) {
  static const int blocs[] = {64, 1, 7, 61, 100, 127, 33};
  std::vector<Cas> c;
  for (patch::Chain ch : {patch::Chain::Bits64, patch::Chain::Bits32})
    for (bool p : {false, true}) c.push_back({ch, p, blocs[(i + (p ? 3 : 0) + (ch == patch::Chain::Bits32)) % 7]});
  return c;
}

inline std::string nom(const Cas& c) {
  return std::string(c.chaine == patch::Chain::Bits32 ? "32-bit" : "64-bit") + (c.partage ? " in place" : "") +
         " block " + std::to_string(c.bloc);
}

// One block checked against the plain routine: the record copied just before
// the host runs the block, `perform(sample, copy, inputs, outputs, n)` run on
// the copy, then the outlets, the current gains and the first `tenus` held
// values compared bit for bit.
template <class Record, class Perform>
void verifier_bloc(patch::Box& box, const std::vector<embedded::Source>& sources, const Cas& cas, int sorties,
                   int tenus, long b, Perform perform) {
  const long debut = box.runtime().position();
  Record copie = *reinterpret_cast<Record*>(box.instance().object);
  const Block in = entrees(sources, debut, cas.bloc, cas.chaine);
  const Block attendu = sur_chaine(cas.chaine, in, sorties, cas.bloc, [&](auto t, const auto& i, auto& o) {
    perform(t, copie, i, o, cas.bloc);
  });
  comparer_bloc(box, attendu, cas.bloc, "block " + std::to_string(b));
  const auto* x = reinterpret_cast<const Record*>(box.instance().object);
  EXPECT_TRUE(memes_bits(x->gain_courant, copie.gain_courant, sorties)) << "block " << b;
  EXPECT_TRUE(memes_bits(&x->val_entree1, &copie.val_entree1, tenus)) << "block " << b;
}

}  // namespace reference
