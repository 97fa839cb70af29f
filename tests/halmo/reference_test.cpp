// halmo~'s perform routines against a plain reference, bit for bit.
#include "halmo~/halmo.h"
#include "halmo~/loi.h"
#include "tests/support/reference.h"

#include <algorithm>

using patch::Box;
using reference::Block;

namespace {

// One block as the plug-in defines it, sample by sample, each sample's
// loudspeakers in turn, on a copy of the record.
template <class T, class S>
void perform(t_halmo_tilde& x, const std::vector<std::vector<S>>& in, std::vector<std::vector<S>>& out, int frames) {
  const int m = x.nb_sorties;
  if (!x.entree_connectee[0]) {
    for (int k = 0; k < m; ++k) std::fill(out[k].begin(), out[k].begin() + frames, S(0));
    return;
  }
  const bool c1 = x.entree_connectee[1] != 0, c2 = x.entree_connectee[2] != 0;
  if (c1 && std::isfinite(float(in[1][frames - 1]))) x.val_entree1 = float(in[1][frames - 1]);
  if (c2 && std::isfinite(float(in[2][frames - 1]))) x.val_entree2 = float(in[2][frames - 1]);
  const int n = std::clamp(x.nb_hp, 2, m);
  const T norm = halmo_normalisation<T>(n);
  for (int s = 0; s < frames; ++s) {
    const S v = in[0][s];
    if (!x.entrees_muettes && (c1 || c2)) {
      const T a = c1 ? T(in[1][s]) : T(x.val_entree1);
      const T b = c2 ? T(in[2][s]) : T(x.val_entree2);
      T g[HALMO_MAX_HP] = {};
      bool silent = true;  // a non-finite position sample gives silence, +0
      if (std::isfinite(a) && std::isfinite(b)) {
        silent = false;
        T px = a, py = b;
        if (x.type_repere == 0) {
          const int32_t j = noyau::indice_table(T(b * T(4096) * T(0.0027777778f)));
          px = a * T(x.table_cos[j]);
          py = a * T(x.table_cos[(1024 - j) & 4095]);
        }
        const halmo_termes<T> t = halmo_encoder<T, T>(px, py, T(x.offset));
        for (int k = 0; k < n; ++k)
          g[k] = halmo_gain_hp<T, T>(t, T(x.cos_hp[k]), T(x.sin_hp[k]), norm, T(x.dist_hp[k]));
      }
      for (int k = 0; k < n; ++k) out[k][s] = silent ? S(0) : v * S(g[k]);
    } else {
      reference::glide_sample(x, n, v, out, s);
    }
  }
  for (int k = n; k < m; ++k) std::fill(out[k].begin(), out[k].begin() + frames, S(0));
}

enum Path { Control, Polar, Cartesian };

void check(int m, Path path, const reference::Setup& setup) {
  const uint64_t seed = uint64_t(m) * 137 + path;
  Box box("halmo~ " + std::to_string(m) + (path == Polar ? " p" : " c") + " 0.3 2");
  box.chain(setup.chain).block(setup.block).in_place(setup.shared);
  std::vector<embedded::Source> sources = reference::ring_inputs(seed, m, path == Polar, path == Cartesian);
  // Now and then a coordinate so large that twice it overflows the chain's
  // precision, in whose slices a gain may not be finite.
  if (sources[1]) {
    const double huge = setup.chain == patch::Chain::Bits32 ? 3e38 : 1.5e308;
    sources[1] = [first = sources[1], seed, huge](double* out, long start, int n) {
      first(out, start, n);
      for (int i = 0; i < n; ++i)
        if (reference::uniform(seed + 11, start + i) < 0.004) out[i] = i % 2 ? huge : -huge;
    };
  }
  for (int i = 0; i < 3; ++i)
    if (sources[i]) box.connect(i, sources[i]);
  box.compile();
  for (int b = 0; b < 10; ++b) {
    const double u = reference::uniform(seed + 9, b);
    if (u < 0.6) box.send(reference::random_list(seed, b, path == Polar));
    // An angle whose table product leaves the int32_t range.
    if (path == Polar && b == 7) box.send("float -3e9", 2);
    if (u > 0.9) box.send("set_nb_hp " + std::to_string(2 + b % (m - 1)));
    if (u > 0.85 && u <= 0.9) box.send("set_offset " + std::to_string(0.05 + reference::uniform(seed + 6, b)));
    if (path != Control && u > 0.3 && u < 0.4) box.send(b % 2 ? "mute_sig 1" : "mute_sig 0");
    // Loudspeakers at other distances than 1, one of them so far that some
    // gains of a 32-bit ring overflow, and back on the unit circle.
    if (u > 0.6 && u <= 0.7) box.send(b % 3 ? "ra_setpos 1.5 30 0.75" : "ra_setpos 0.5 10 1e35 200");
    if (u > 0.7 && u <= 0.75) box.send("a_setpos 0 90 180");
    reference::check_block<t_halmo_tilde>(box, sources, setup, m, 2, b, [](auto t, auto& copy, const auto& i, auto& o, int n) {
      perform<decltype(t)>(copy, i, o, n);
    });
  }
}

class HalmoReference : public testing::TestWithParam<Path> {};

TEST_P(HalmoReference, EveryRingSizeOnBothChainsMatchesThePlainLoopBitForBit) {
  patch::use_build_modules();
  for (int m = 2; m <= HALMO_MAX_HP; ++m)
    for (const reference::Setup& setup : reference::common_setups(m)) {
      SCOPED_TRACE("halmo~ " + std::to_string(m) + ", " + reference::name(setup));
      check(m, GetParam(), setup);
      if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, HalmoReference, testing::Values(Control, Polar, Cartesian),
                         [](const testing::TestParamInfo<Path>& i) {
                           return std::string(i.param == Control ? "control" : i.param == Polar ? "polar" : "cartesian");
                         });

}  // namespace
