// Bit-identity of the optimised perform routines against plain references:
// a reference routine runs sample by sample, speaker by speaker, on a copy
// of the object's record taken just before the host runs the same block.
#pragma once

#include "tests/support/patch.h"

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
inline uint64_t scramble(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
inline double uniform(uint64_t seed, long i) {
  return static_cast<double>(scramble(seed * 0x100000001b3ull + static_cast<uint64_t>(i)) >> 11) * 0x1p-53;
}

// Values in [lo, hi), with rare specials: exact zeros (the centre) and,
// when `hostile`, NaN and infinities.
inline embedded::Source random_signal(uint64_t seed, double lo, double hi, bool hostile = false) {
  return [=](double* out, long start, int n) {
    for (int i = 0; i < n; ++i) {
      const double u = uniform(seed, start + i), w = uniform(seed ^ 0x5555, start + i);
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
inline std::vector<embedded::Source> ring_inputs(uint64_t seed, int m, bool polar, bool cartesian) {
  std::vector<embedded::Source> sources(3);
  sources[0] = random_signal(seed, -1, 1);
  if (polar) {
    sources[1] = random_signal(seed + 1, -1.5, 3, true);
    if (m % 2) sources[2] = random_signal(seed + 2, -800, 800, true);
  } else if (cartesian) {
    if (m % 3) sources[1] = random_signal(seed + 1, -3, 3, true);
    sources[2] = random_signal(seed + 2, -3, 3, true);
  }
  return sources;
}

// A "list" to a random position before block b: x in [-2, 2), then y in
// [-2, 2) or an angle in [-300, 600) degrees.
inline std::string random_list(uint64_t seed, int b, bool polar) {
  return "list " + std::to_string(4 * uniform(seed + 7, b) - 2) + " " +
         std::to_string(polar ? 900 * uniform(seed + 8, b) - 300 : 4 * uniform(seed + 8, b) - 2);
}

// One sample of a control path by the plain rule, on a record's glide
// fields: each of the n current gains steps towards its target, the last
// step (or a step too small to move it) landing on it, then multiplies the
// source v into outlet k at s.
template <class X, class S>
void glide_sample(X& x, int n, S v, std::vector<std::vector<S>>& out, int s) {
  for (int k = 0; k < n; ++k) {
    float& c = x.gain_courant[k];
    const float t = x.gain_cible[k], p = x.pas_gain[k];
    if (c != t) c = std::fabs(p) < std::fabs(t - c) && c + p != c ? c + p : t;
    out[k][s] = v * S(c);
  }
}

// The block the runtime writes into the inlets: each connected source, as
// floats on the 32-bit chain; zeros where nothing is connected.
inline Block inlet_block(const std::vector<embedded::Source>& sources, long start, int n, patch::Chain chain) {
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
std::vector<std::vector<S>> as(const Block& b) {
  std::vector<std::vector<S>> r;
  for (const auto& c : b) r.emplace_back(c.begin(), c.end());
  return r;
}

template <class S>
Block widened(const std::vector<std::vector<S>>& b) {
  Block r;
  for (const auto& c : b) r.emplace_back(c.begin(), c.end());
  return r;
}

// Runs a reference routine on either chain: T the arithmetic of the signal
// path (float on the 32-bit chain, double on the 64-bit one), S the samples.
// `f` is a generic lambda taking (T{}, inputs as S, outputs as S).
template <class F>
Block on_chain(patch::Chain chain, const Block& in, int outlets, int n, F f) {
  if (chain == patch::Chain::Bits32) {
    auto i = as<float>(in);
    std::vector<std::vector<float>> o(static_cast<std::size_t>(outlets), std::vector<float>(static_cast<std::size_t>(n), -7.0f));
    f(float{}, i, o);
    return widened(o);
  }
  auto i = as<double>(in);
  std::vector<std::vector<double>> o(static_cast<std::size_t>(outlets), std::vector<double>(static_cast<std::size_t>(n), -7.0));
  f(double{}, i, o);
  return widened(o);
}

// Runs one block on the box and compares its outlets with `expected` bit for
// bit (so +0 and -0 differ). Reports the first mismatch.
inline void compare_block(patch::Box& box, const Block& expected, int n, const std::string& where) {
  box.run(n);
  int mismatches = 0;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const std::vector<double>& o = box.out(static_cast<int>(k));
    for (int s = 0; s < n; ++s) {
      const double got = o[o.size() - static_cast<std::size_t>(n) + static_cast<std::size_t>(s)];
      const double want = expected[k][static_cast<std::size_t>(s)];
      if (std::bit_cast<uint64_t>(got) != std::bit_cast<uint64_t>(want) && mismatches++ == 0)
        ADD_FAILURE() << where << ": outlet " << k << " sample " << s << " is " << got << ", reference "
                      << want;
    }
  }
}

// Equal bit for bit, element by element.
template <class V>
bool same_bits(const V* a, const V* b, int n) {
  for (int i = 0; i < n; ++i)
    if (std::memcmp(a + i, b + i, sizeof(V)) != 0) return false;
  return true;
}

// The setups every plug-in runs: both chains, outlets apart or on the
// inlets, and block sizes that glides do not divide.
struct Setup {
  patch::Chain chain;
  bool shared;
  int block;
};

inline std::vector<Setup> common_setups(int i) {
  static const int blocks[] = {64, 1, 7, 61, 100, 127, 33};
  std::vector<Setup> c;
  for (patch::Chain ch : {patch::Chain::Bits64, patch::Chain::Bits32})
    for (bool p : {false, true}) c.push_back({ch, p, blocks[(i + (p ? 3 : 0) + (ch == patch::Chain::Bits32)) % 7]});
  return c;
}

inline std::string name(const Setup& c) {
  return std::string(c.chain == patch::Chain::Bits32 ? "32-bit" : "64-bit") + (c.shared ? " in place" : "") +
         " block " + std::to_string(c.block);
}

// One block checked against the plain routine: the record copied just before
// the host runs the block, `perform(sample, copy, inputs, outputs, n)` run on
// the copy, then the outlets, the current gains and the first `held` held inlet
// values compared bit for bit.
template <class Record, class Perform>
void check_block(patch::Box& box, const std::vector<embedded::Source>& sources, const Setup& setup, int outlets,
                 int held, long b, Perform perform) {
  const long start = box.runtime().position();
  Record copy = *reinterpret_cast<Record*>(box.instance().object);
  const Block in = inlet_block(sources, start, setup.block, setup.chain);
  const Block expected = on_chain(setup.chain, in, outlets, setup.block, [&](auto t, const auto& i, auto& o) {
    perform(t, copy, i, o, setup.block);
  });
  compare_block(box, expected, setup.block, "block " + std::to_string(b));
  const auto* x = reinterpret_cast<const Record*>(box.instance().object);
  EXPECT_TRUE(same_bits(x->gain_courant, copy.gain_courant, outlets)) << "block " << b;
  EXPECT_TRUE(same_bits(&x->val_entree1, &copy.val_entree1, held)) << "block " << b;
}

}  // namespace reference
