// orvel~'s perform routines against a plain reference, bit for bit.
#include "loi.h"
#include "orvel.h"
#include "reference.h"

#include <algorithm>
#include <numbers>

using patch::Box;
using patch::Chain;
using reference::Block;

namespace {

// One block as the plug-in defines it, sample by sample, each sample's
// loudspeakers in turn. x is a copy of the record; its glide state and held
// values advance as the object's would.
template <class T, class S>
void perform(t_orvel_tilde& x, const std::vector<std::vector<S>>& in, std::vector<std::vector<S>>& out, int nech) {
  const int m = x.nb_sorties;
  if (!x.entree_connectee[0]) {
    for (int k = 0; k < m; ++k) std::fill(out[k].begin(), out[k].begin() + nech, S(0));
    return;
  }
  const bool c1 = x.entree_connectee[1] != 0, c2 = x.entree_connectee[2] != 0;
  if (c1 && std::isfinite(float(in[1][nech - 1]))) x.val_entree1 = float(in[1][nech - 1]);
  if (c2 && std::isfinite(float(in[2][nech - 1]))) x.val_entree2 = float(in[2][nech - 1]);
  const int n = std::clamp(x.nb_hp, 3, m);
  const orvel_anneau_vue vue{x.teta_hp, x.ordre_hp, x.mat_hp, x.dist_hp, x.gain_disque, n, x.rayon_disque};
  for (int s = 0; s < nech; ++s) {
    const S v = in[0][s];
    if (!x.entrees_muettes && (c1 || c2)) {
      const float X = c1 ? float(in[1][s]) : x.val_entree1;
      const float Y = c2 ? float(in[2][s]) : x.val_entree2;
      T g[ORVEL_MAX_HP] = {};
      bool muet = true;  // a non-finite position sample gives silence, +0
      if (std::isfinite(X) && std::isfinite(Y)) {
        muet = false;
        T px, py, d, teta;
        if (x.type_repere == 0) {
          const T produit = sizeof(T) == 4 ? T(Y * 4096.0f * 0.0027777778f) : T(double(Y) * 4096.0 * double(0.0027777778f));
          const int32_t j = orvel_index_table(produit);
          px = T(X) * T(x.table_cos[j]);
          py = T(X) * T(x.table_cos[(1024 - j) & 4095]);
          teta = T(orvel_tilde_modulo(Y) * ORVEL_PI / 180.0f);
          d = T(X);
          orvel_distance_positive(d, teta);
        } else {
          px = T(X);
          py = T(Y);
          d = std::sqrt(px * px + py * py);
          teta = std::acos(px / d);
          if (py < 0) teta = T(ORVEL_DEUX_PI) - teta;
        }
        orvel_gains(vue, px, py, d, teta, g);
      }
      for (int k = 0; k < n; ++k) out[k][s] = muet ? S(0) : S(v * S(g[k]));
    } else {
      reference::glisser_echantillon(x, n, v, out, s);
    }
  }
  for (int k = n; k < m; ++k) std::fill(out[k].begin(), out[k].begin() + nech, S(0));
}

enum Chemin { Controle, Polaire, Cartesien };

// Random positions and ring changes between blocks; on the signal paths
// random position samples, muting now and then.
void verifier(int m, Chemin chemin, const reference::Cas& cas) {
  const uint64_t graine = uint64_t(m) * 131 + chemin;
  Box box("orvel~ " + std::to_string(m) + (chemin == Polaire ? " p" : " c") + " 0.5 2");
  box.chain(cas.chaine).block(cas.bloc).in_place(cas.partage);
  const std::vector<embedded::Source> sources = reference::sources_anneau(graine, m, chemin == Polaire, chemin == Cartesien);
  for (int i = 0; i < 3; ++i)
    if (sources[i]) box.connect(i, sources[i]);
  box.compile();
  for (int b = 0; b < 10; ++b) {
    const double u = reference::uniforme(graine + 9, b);
    if (u < 0.6) box.send(reference::liste_aleatoire(graine, b, chemin == Polaire));
    if (u > 0.9) box.send("set_nb_hp " + std::to_string(3 + b % (m - 2)));
    if (chemin != Controle && u > 0.3 && u < 0.4) box.send(b % 2 ? "mute_sig 1" : "mute_sig 0");
    reference::verifier_bloc<t_orvel_tilde>(box, sources, cas, m, 2, b, [](auto t, auto& copie, const auto& i, auto& o, int n) {
      perform<decltype(t)>(copie, i, o, n);
    });
  }
}

class OrvelReference : public testing::TestWithParam<Chemin> {};

TEST_P(OrvelReference, EveryRingSizeOnBothChainsMatchesThePlainLoopBitForBit) {
  patch::use_build_modules();
  for (int m = 3; m <= ORVEL_MAX_HP; ++m)
    for (const reference::Cas& cas : reference::cas_communs(m)) {
      SCOPED_TRACE("orvel~ " + std::to_string(m) + ", " + reference::nom(cas));
      verifier(m, GetParam(), cas);
      if (HasFailure()) return;
    }
}

// Positions on and beside the loudspeakers' directions, where the pair
// turns on the last bits of the angle, and on the axes; or (tour) slowly
// round the ring, so that whole slices share a pair, then onto the
// loudspeakers' angles from below. 128 samples inside the disc, those on an
// axis on its very edge (a disc weight of 0), 128 outside, then 128 on both
// sides of the edge, in turn. As inlet 1 (y false) or inlet 2 of either
// mode: polar angles in degrees.
embedded::Source pres_des_hp(const std::vector<float>& tetas, Chemin chemin, bool tour, bool y) {
  return [=](double* out, long debut, int k) {
    static const double ecarts[] = {0, 1e-7, -1e-7, 3e-5, -3e-5, 1e-4, -1e-4, 2e-4, -2e-4};
    const long n = static_cast<long>(tetas.size());
    for (int i = 0; i < k; ++i) {
      const long s = debut + i;
      const bool axe = tour ? s % 128 == 5 : s % 11 == 0;
      const long quart = (tour ? s / 128 : s / 11) % 4;
      const long regime = (s / 128) % 3;
      const double r = regime == 0 ? (axe ? 2.0 : 0.5) : regime == 1 ? 3.0 : 1.0 + 2.0 * reference::uniforme(77, s);
      const double vers = tetas[static_cast<std::size_t>((s / 64) % n)] - 0.001 * double(63 - s % 64);
      double teta = tour ? (s < 1024 ? 0.005 * double(s) : vers)
                         : tetas[static_cast<std::size_t>(s % n)] + ecarts[(s / n) % 9];
      if (axe) teta = double(quart) * (std::numbers::pi / 2);
      if (chemin == Polaire)
        out[i] = y ? teta * 180.0 / std::numbers::pi : (s % 5 || tour ? r : -r);
      else if (axe)  // exactly on an axis
        out[i] = quart == (y ? 1 : 0) ? r : quart == (y ? 3 : 2) ? -r : 0.0;
      else
        out[i] = r * (y ? std::sin(teta) : std::cos(teta));
    }
  };
}

// Blocks of those positions against the plain loop, with one negative disc
// gain; on an odd record, one no message makes: an order out of step with
// the angles and a disc gain that is not finite.
void verifier_pres_des_hp(int m, Chemin chemin, bool desordre, bool tour, const reference::Cas& cas) {
  Box box("orvel~ " + std::to_string(m) + (chemin == Polaire ? " p" : " c") + " 0.5 2");
  box.chain(cas.chaine).block(cas.bloc).in_place(cas.partage);
  auto* x = reinterpret_cast<t_orvel_tilde*>(box.instance().object);
  if (desordre) {
    std::swap(x->ordre_hp[0], x->ordre_hp[m / 2]);
    x->gain_disque[1] = INFINITY;
  }
  x->gain_disque[m - 1] = -0.25f;  // a disc weight of 0 then gives a term of -0
  const std::vector<float> tetas(x->teta_hp, x->teta_hp + m);
  const std::vector<embedded::Source> sources{reference::aleatoire(uint64_t(m), -1, 1),
                                              pres_des_hp(tetas, chemin, tour, false),
                                              pres_des_hp(tetas, chemin, tour, true)};
  for (int i = 0; i < 3; ++i) box.connect(i, sources[i]);
  box.compile();
  for (long b = 0; b * cas.bloc < 2400; ++b)
    reference::verifier_bloc<t_orvel_tilde>(box, sources, cas, m, 2, b, [](auto t, auto& copie, const auto& i, auto& o, int n) {
      perform<decltype(t)>(copie, i, o, n);
    });
}

class OrvelSignalReference : public testing::TestWithParam<Chemin> {};

TEST_P(OrvelSignalReference, PositionsAtAndRoundTheLoudspeakersOnOrdinaryAndOddRecordsMatchThePlainLoop) {
  patch::use_build_modules();
  for (int m : {3, 8, 64})
    for (bool desordre : {false, true})
      for (bool tour : {false, true})
        for (const reference::Cas& cas : reference::cas_communs(m)) {
          SCOPED_TRACE("orvel~ " + std::to_string(m) + (desordre ? " odd record" : "") +
                       (tour ? " round the ring, " : ", ") + reference::nom(cas));
          verifier_pres_des_hp(m, GetParam(), desordre, tour, cas);
          if (HasFailure()) return;
        }
}

// A loudspeaker at both ends of its pair (an order from another ring size)
// sounds the first end's gain, as the signal path always has. The plain
// loop above goes through orvel_gains, which gives the second end's, so
// these records are checked on their own: the wrap-around pair's ends made
// one, and every index clamped to the last loudspeaker (a ring whose angles
// all coincide, in order).
TEST(OrvelSignalPair, ALoudspeakerAtBothEndsOfItsPairTakesTheFirstEndsGain) {
  patch::use_build_modules();
  for (bool tous : {false, true}) {
    SCOPED_TRACE(tous ? "every index 3" : "last index as the first");
    Box box("orvel~ 4 c 0.5");
    auto* x = reinterpret_cast<t_orvel_tilde*>(box.instance().object);
    // Below the first loudspeaker's angle, the wrap-around pair frames.
    const double teta = 0.5 * x->teta_hp[x->ordre_hp[0]];
    if (tous)
      std::fill(x->ordre_hp, x->ordre_hp + 4, 3);
    else
      x->ordre_hp[3] = x->ordre_hp[0];
    const int k = x->ordre_hp[3];
    const double px = float(std::cos(teta)), py = float(std::sin(teta));
    box.chain(Chain::Bits64).connect(0, 1.0).connect(1, px).connect(2, py);
    box.run(64);
    const double d = std::sqrt(px * px + py * py);
    const orvel_anneau_vue vue{x->teta_hp, x->ordre_hp, x->mat_hp, x->dist_hp, x->gain_disque, 4, x->rayon_disque};
    const orvel_paire_gains<double> p = orvel_loi(vue, px, py, d, std::acos(px / d));
    ASSERT_EQ(p.a, k);
    ASSERT_EQ(p.b, k);
    ASSERT_NE(p.ga, p.gb);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(box.last(j), j == k ? p.ga : 0.0) << "outlet " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, OrvelReference, testing::Values(Controle, Polaire, Cartesien),
                         [](const testing::TestParamInfo<Chemin>& i) {
                           return std::string(i.param == Controle ? "control" : i.param == Polaire ? "polar" : "cartesian");
                         });

INSTANTIATE_TEST_SUITE_P(Paths, OrvelSignalReference, testing::Values(Polaire, Cartesien),
                         [](const testing::TestParamInfo<Chemin>& i) {
                           return std::string(i.param == Polaire ? "polar" : "cartesian");
                         });

}  // namespace
