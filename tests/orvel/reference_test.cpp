// orvel~'s perform routines against a plain reference, bit for bit.
#include "orvel~/loi.h"
#include "orvel~/orvel.h"
#include "tests/support/reference.h"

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
void perform(t_orvel_tilde& x, const std::vector<std::vector<S>>& in, std::vector<std::vector<S>>& out, int frames) {
  const int m = x.nb_sorties;
  if (!x.entree_connectee[0]) {
    for (int k = 0; k < m; ++k) std::fill(out[k].begin(), out[k].begin() + frames, S(0));
    return;
  }
  const bool c1 = x.entree_connectee[1] != 0, c2 = x.entree_connectee[2] != 0;
  if (c1 && std::isfinite(float(in[1][frames - 1]))) x.val_entree1 = float(in[1][frames - 1]);
  if (c2 && std::isfinite(float(in[2][frames - 1]))) x.val_entree2 = float(in[2][frames - 1]);
  const int n = std::clamp(x.nb_hp, 3, m);
  const orvel_anneau_vue view{x.teta_hp, x.ordre_hp, x.mat_hp, x.dist_hp, x.gain_disque, n, x.rayon_disque};
  for (int s = 0; s < frames; ++s) {
    const S v = in[0][s];
    if (!x.entrees_muettes && (c1 || c2)) {
      const float X = c1 ? float(in[1][s]) : x.val_entree1;
      const float Y = c2 ? float(in[2][s]) : x.val_entree2;
      T g[ORVEL_MAX_HP] = {};
      bool silent = true;  // a non-finite position sample gives silence, +0
      if (std::isfinite(X) && std::isfinite(Y)) {
        silent = false;
        T px, py, d, angle;
        if (x.type_repere == 0) {
          const T product = sizeof(T) == 4 ? T(Y * 4096.0f * 0.0027777778f) : T(double(Y) * 4096.0 * double(0.0027777778f));
          const int32_t j = noyau::indice_table(product);
          px = T(X) * T(x.table_cos[j]);
          py = T(X) * T(x.table_cos[(1024 - j) & 4095]);
          angle = T(orvel_tilde_modulo(Y) * ORVEL_PI / 180.0f);
          d = T(X);
          orvel_distance_positive(d, angle);
        } else {
          px = T(X);
          py = T(Y);
          d = std::sqrt(px * px + py * py);
          angle = std::acos(px / d);
          if (py < 0) angle = T(ORVEL_DEUX_PI) - angle;
        }
        orvel_gains(view, px, py, d, angle, g);
      }
      for (int k = 0; k < n; ++k) out[k][s] = silent ? S(0) : S(v * S(g[k]));
    } else {
      reference::glide_sample(x, n, v, out, s);
    }
  }
  for (int k = n; k < m; ++k) std::fill(out[k].begin(), out[k].begin() + frames, S(0));
}

enum Path { Control, Polar, Cartesian };

// Random positions and ring changes between blocks; on the signal paths
// random position samples, muting now and then.
void check(int m, Path path, const reference::Setup& setup) {
  const uint64_t seed = uint64_t(m) * 131 + path;
  Box box("orvel~ " + std::to_string(m) + (path == Polar ? " p" : " c") + " 0.5 2");
  box.chain(setup.chain).block(setup.block).in_place(setup.shared);
  const std::vector<embedded::Source> sources = reference::ring_inputs(seed, m, path == Polar, path == Cartesian);
  for (int i = 0; i < 3; ++i)
    if (sources[i]) box.connect(i, sources[i]);
  box.compile();
  for (int b = 0; b < 10; ++b) {
    const double u = reference::uniform(seed + 9, b);
    if (u < 0.6) box.send(reference::random_list(seed, b, path == Polar));
    if (u > 0.9) box.send("set_nb_hp " + std::to_string(3 + b % (m - 2)));
    if (path != Control && u > 0.3 && u < 0.4) box.send(b % 2 ? "mute_sig 1" : "mute_sig 0");
    reference::check_block<t_orvel_tilde>(box, sources, setup, m, 2, b, [](auto t, auto& copy, const auto& i, auto& o, int n) {
      perform<decltype(t)>(copy, i, o, n);
    });
  }
}

class OrvelReference : public testing::TestWithParam<Path> {};

TEST_P(OrvelReference, EveryRingSizeOnBothChainsMatchesThePlainLoopBitForBit) {
  patch::use_build_modules();
  for (int m = 3; m <= ORVEL_MAX_HP; ++m)
    for (const reference::Setup& setup : reference::common_setups(m)) {
      SCOPED_TRACE("orvel~ " + std::to_string(m) + ", " + reference::name(setup));
      check(m, GetParam(), setup);
      if (HasFailure()) return;
    }
}

// Positions on and beside the loudspeakers' directions, where the pair
// turns on the last bits of the angle, and on the axes; or (round_ring) slowly
// round the ring, so that whole slices share a pair, then onto the
// loudspeakers' angles from below. 128 samples inside the disc, those on an
// axis on its very edge (a disc weight of 0), 128 outside, then 128 on both
// sides of the edge, in turn. As inlet 1 (y false) or inlet 2 of either
// mode: polar angles in degrees.
embedded::Source near_loudspeakers(const std::vector<float>& angles, Path path, bool round_ring, bool y) {
  return [=](double* out, long start, int k) {
    static const double offsets[] = {0, 1e-7, -1e-7, 3e-5, -3e-5, 1e-4, -1e-4, 2e-4, -2e-4};
    const long n = static_cast<long>(angles.size());
    for (int i = 0; i < k; ++i) {
      const long s = start + i;
      const bool on_axis = round_ring ? s % 128 == 5 : s % 11 == 0;
      const long quarter = (round_ring ? s / 128 : s / 11) % 4;
      const long zone = (s / 128) % 3;
      const double r = zone == 0 ? (on_axis ? 2.0 : 0.5) : zone == 1 ? 3.0 : 1.0 + 2.0 * reference::uniform(77, s);
      const double towards = angles[static_cast<std::size_t>((s / 64) % n)] - 0.001 * double(63 - s % 64);
      double angle = round_ring ? (s < 1024 ? 0.005 * double(s) : towards)
                                : angles[static_cast<std::size_t>(s % n)] + offsets[(s / n) % 9];
      if (on_axis) angle = double(quarter) * (std::numbers::pi / 2);
      if (path == Polar)
        out[i] = y ? angle * 180.0 / std::numbers::pi : (s % 5 || round_ring ? r : -r);
      else if (on_axis)  // exactly on an axis
        out[i] = quarter == (y ? 1 : 0) ? r : quarter == (y ? 3 : 2) ? -r : 0.0;
      else
        out[i] = r * (y ? std::sin(angle) : std::cos(angle));
    }
  };
}

// Blocks of those positions against the plain loop, with one negative disc
// gain; on an odd record, one no message makes: an order out of step with
// the angles and a disc gain that is not finite.
void check_near_loudspeakers(int m, Path path, bool disordered, bool round_ring, const reference::Setup& setup) {
  Box box("orvel~ " + std::to_string(m) + (path == Polar ? " p" : " c") + " 0.5 2");
  box.chain(setup.chain).block(setup.block).in_place(setup.shared);
  auto* x = reinterpret_cast<t_orvel_tilde*>(box.instance().object);
  if (disordered) {
    std::swap(x->ordre_hp[0], x->ordre_hp[m / 2]);
    x->gain_disque[1] = INFINITY;
  }
  x->gain_disque[m - 1] = -0.25f;  // a disc weight of 0 then gives a term of -0
  const std::vector<float> angles(x->teta_hp, x->teta_hp + m);
  const std::vector<embedded::Source> sources{reference::random_signal(uint64_t(m), -1, 1),
                                              near_loudspeakers(angles, path, round_ring, false),
                                              near_loudspeakers(angles, path, round_ring, true)};
  for (int i = 0; i < 3; ++i) box.connect(i, sources[i]);
  box.compile();
  for (long b = 0; b * setup.block < 2400; ++b)
    reference::check_block<t_orvel_tilde>(box, sources, setup, m, 2, b, [](auto t, auto& copy, const auto& i, auto& o, int n) {
      perform<decltype(t)>(copy, i, o, n);
    });
}

class OrvelSignalReference : public testing::TestWithParam<Path> {};

TEST_P(OrvelSignalReference, PositionsAtAndRoundTheLoudspeakersOnOrdinaryAndOddRecordsMatchThePlainLoop) {
  patch::use_build_modules();
  for (int m : {3, 8, 64})
    for (bool disordered : {false, true})
      for (bool round_ring : {false, true})
        for (const reference::Setup& setup : reference::common_setups(m)) {
          SCOPED_TRACE("orvel~ " + std::to_string(m) + (disordered ? " odd record" : "") +
                       (round_ring ? " round the ring, " : ", ") + reference::name(setup));
          check_near_loudspeakers(m, GetParam(), disordered, round_ring, setup);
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
  for (bool all_same : {false, true}) {
    SCOPED_TRACE(all_same ? "every index 3" : "last index as the first");
    Box box("orvel~ 4 c 0.5");
    auto* x = reinterpret_cast<t_orvel_tilde*>(box.instance().object);
    // Below the first loudspeaker's angle, the wrap-around pair frames.
    const double angle = 0.5 * x->teta_hp[x->ordre_hp[0]];
    if (all_same)
      std::fill(x->ordre_hp, x->ordre_hp + 4, 3);
    else
      x->ordre_hp[3] = x->ordre_hp[0];
    const int k = x->ordre_hp[3];
    const double px = float(std::cos(angle)), py = float(std::sin(angle));
    box.chain(Chain::Bits64).connect(0, 1.0).connect(1, px).connect(2, py);
    box.run(64);
    const double d = std::sqrt(px * px + py * py);
    const orvel_anneau_vue view{x->teta_hp, x->ordre_hp, x->mat_hp, x->dist_hp, x->gain_disque, 4, x->rayon_disque};
    const orvel_paire_gains<double> p = orvel_loi(view, px, py, d, std::acos(px / d));
    ASSERT_EQ(p.a, k);
    ASSERT_EQ(p.b, k);
    ASSERT_NE(p.ga, p.gb);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(box.last(j), j == k ? p.ga : 0.0) << "outlet " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, OrvelReference, testing::Values(Control, Polar, Cartesian),
                         [](const testing::TestParamInfo<Path>& i) {
                           return std::string(i.param == Control ? "control" : i.param == Polar ? "polar" : "cartesian");
                         });

INSTANTIATE_TEST_SUITE_P(Paths, OrvelSignalReference, testing::Values(Polar, Cartesian),
                         [](const testing::TestParamInfo<Path>& i) {
                           return std::string(i.param == Polar ? "polar" : "cartesian");
                         });

}  // namespace
