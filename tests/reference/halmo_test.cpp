// halmo~'s perform routines against a plain reference, bit for bit.
#include "halmo.h"
#include "loi.h"
#include "reference.h"

#include <algorithm>

using patch::Box;
using reference::Block;

namespace {

// One block as the plug-in defines it, sample by sample, each sample's
// loudspeakers in turn, on a copy of the record.
template <class T, class S>
void perform(t_halmo_tilde& x, const std::vector<std::vector<S>>& in, std::vector<std::vector<S>>& out, int nech) {
  const int m = x.nb_sorties;
  if (!x.entree_connectee[0]) {
    for (int k = 0; k < m; ++k) std::fill(out[k].begin(), out[k].begin() + nech, S(0));
    return;
  }
  const bool c1 = x.entree_connectee[1] != 0, c2 = x.entree_connectee[2] != 0;
  if (c1 && std::isfinite(float(in[1][nech - 1]))) x.val_entree1 = float(in[1][nech - 1]);
  if (c2 && std::isfinite(float(in[2][nech - 1]))) x.val_entree2 = float(in[2][nech - 1]);
  const int n = std::clamp(x.nb_hp, 2, m);
  const T k_norme = halmo_normalisation<T>(n);
  for (int s = 0; s < nech; ++s) {
    const S v = in[0][s];
    if (!x.entrees_muettes && (c1 || c2)) {
      const T a = c1 ? T(in[1][s]) : T(x.val_entree1);
      const T b = c2 ? T(in[2][s]) : T(x.val_entree2);
      T g[HALMO_MAX_HP] = {};
      bool muet = true;  // a non-finite position sample gives silence, +0
      if (std::isfinite(a) && std::isfinite(b)) {
        muet = false;
        T px = a, py = b;
        if (x.type_repere == 0) {
          const int32_t j = halmo_indice_table(T(b * T(4096) * T(0.0027777778f)));
          px = a * T(x.table_cos[j]);
          py = a * T(x.table_cos[(1024 - j) & 4095]);
        }
        const halmo_termes<T> t = halmo_encoder<T, T>(px, py, T(x.offset));
        for (int k = 0; k < n; ++k)
          g[k] = halmo_gain_hp<T, T>(t, T(x.cos_hp[k]), T(x.sin_hp[k]), k_norme, T(x.dist_hp[k]));
      }
      for (int k = 0; k < n; ++k) out[k][s] = muet ? S(0) : v * S(g[k]);
    } else {
      reference::glisser_echantillon(x, n, v, out, s);
    }
  }
  for (int k = n; k < m; ++k) std::fill(out[k].begin(), out[k].begin() + nech, S(0));
}

enum Chemin { Controle, Polaire, Cartesien };

void verifier(int m, Chemin chemin, const reference::Cas& cas) {
  const uint64_t graine = uint64_t(m) * 137 + chemin;
  Box box("halmo~ " + std::to_string(m) + (chemin == Polaire ? " p" : " c") + " 0.3 2");
  box.chain(cas.chaine).block(cas.bloc).in_place(cas.partage);
  std::vector<embedded::Source> sources = reference::sources_anneau(graine, m, chemin == Polaire, chemin == Cartesien);
  // Now and then a coordinate so large that twice it overflows the chain's
  // precision, in whose slices a gain may not be finite.
  if (sources[1]) {
    const double enorme = cas.chaine == patch::Chain::Bits32 ? 3e38 : 1.5e308;
    sources[1] = [premier = sources[1], graine, enorme](double* out, long start, int n) {
      premier(out, start, n);
      for (int i = 0; i < n; ++i)
        if (reference::uniforme(graine + 11, start + i) < 0.004) out[i] = i % 2 ? enorme : -enorme;
    };
  }
  for (int i = 0; i < 3; ++i)
    if (sources[i]) box.connect(i, sources[i]);
  box.compile();
  for (int b = 0; b < 10; ++b) {
    const double u = reference::uniforme(graine + 9, b);
    if (u < 0.6) box.send(reference::liste_aleatoire(graine, b, chemin == Polaire));
    // An angle whose table product leaves the int32_t range.
    if (chemin == Polaire && b == 7) box.send("float -3e9", 2);
    if (u > 0.9) box.send("set_nb_hp " + std::to_string(2 + b % (m - 1)));
    if (u > 0.85 && u <= 0.9) box.send("set_offset " + std::to_string(0.05 + reference::uniforme(graine + 6, b)));
    if (chemin != Controle && u > 0.3 && u < 0.4) box.send(b % 2 ? "mute_sig 1" : "mute_sig 0");
    // Loudspeakers at other distances than 1, one of them so far that some
    // gains of a 32-bit ring overflow, and back on the unit circle.
    if (u > 0.6 && u <= 0.7) box.send(b % 3 ? "ra_setpos 1.5 30 0.75" : "ra_setpos 0.5 10 1e35 200");
    if (u > 0.7 && u <= 0.75) box.send("a_setpos 0 90 180");
    reference::verifier_bloc<t_halmo_tilde>(box, sources, cas, m, 2, b, [](auto t, auto& copie, const auto& i, auto& o, int n) {
      perform<decltype(t)>(copie, i, o, n);
    });
  }
}

class HalmoReference : public testing::TestWithParam<Chemin> {};

TEST_P(HalmoReference, EveryRingSizeOnBothChainsMatchesThePlainLoopBitForBit) {
  patch::use_build_modules();
  for (int m = 2; m <= HALMO_MAX_HP; ++m)
    for (const reference::Cas& cas : reference::cas_communs(m)) {
      SCOPED_TRACE("halmo~ " + std::to_string(m) + ", " + reference::nom(cas));
      verifier(m, GetParam(), cas);
      if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, HalmoReference, testing::Values(Controle, Polaire, Cartesien),
                         [](const testing::TestParamInfo<Chemin>& i) {
                           return std::string(i.param == Controle ? "control" : i.param == Polaire ? "polar" : "cartesian");
                         });

}  // namespace
