// The halmo law, its glide and its small helpers, tested without a host.
#include "halmo~/loi.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using testing::DoubleNear;
using testing::ElementsAreArray;

// The default ring of n with its cosines and sines, as the object lays it.
struct Anneau {
  explicit Anneau(int n) : n(n) {
    for (int i = 0; i < n; ++i) {
      teta.push_back(halmo_angle_defaut(i, n));
      c.push_back(static_cast<float>(std::cos(static_cast<double>(teta.back()))));
      s.push_back(static_cast<float>(std::sin(static_cast<double>(teta.back()))));
      d.push_back(1.0f);
    }
  }
  int n;
  std::vector<float> teta, c, s, d;
};

// Gains in each of the three arithmetics the plug-in uses.
std::vector<double> gains_controle(const Anneau& a, double x, double y, double o) {
  std::vector<double> cd(a.c.size()), sd(a.s.size());
  for (std::size_t i = 0; i < a.teta.size(); ++i) {
    cd[i] = std::cos(static_cast<double>(a.teta[i]));
    sd[i] = std::sin(static_cast<double>(a.teta[i]));
  }
  std::vector<float> g(a.teta.size());
  halmo_gains<double, float>(x, y, o, halmo_normalisation<double, float>(a.n), a.n, cd.data(), sd.data(),
                             a.d.data(), g.data());
  return {g.begin(), g.end()};
}
template <class T>
std::vector<double> gains_signal(const Anneau& a, T x, T y, T o) {
  std::vector<T> g(a.teta.size());
  halmo_gains<T, T>(x, y, o, halmo_normalisation<T>(a.n), a.n, a.c.data(), a.s.data(), a.d.data(), g.data());
  return {g.begin(), g.end()};
}

testing::Matcher<std::vector<double>> near(std::vector<double> want, double tol) {
  std::vector<testing::Matcher<double>> m;
  for (double w : want) m.push_back(DoubleNear(w, tol));
  return ElementsAreArray(m);
}

TEST(HalmoLaw, DefaultRingLoudspeakerOneAt90Plus180OverN) {
  const double deg = 180.0 / 3.14159265358979;
  struct Case {
    int n;
    std::vector<double> degrees;
  } cases[] = {{2, {180, 0}},
               {3, {150, 30, -90}},
               {4, {135, 45, -45, -135}},
               {8, {112.5, 67.5, 22.5, -22.5, -67.5, -112.5, -157.5, -202.5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<double> got;
    for (float t : Anneau(c.n).teta) got.push_back(t * deg);
    EXPECT_THAT(got, near(c.degrees, 1e-4));
  }
  // +y lies midway between loudspeakers 1 and 2 for every ring.
  for (int n = 2; n <= 64; ++n) {
    const Anneau a(n);
    EXPECT_NEAR((a.teta[0] + a.teta[1]) / 2, 3.1415927f / 2, 1e-6) << n;
  }
}

struct LawCase {
  const char* what;
  int n;
  double x, y, offset;
  std::vector<double> gains;
};

class HalmoLawGains : public testing::TestWithParam<LawCase> {};

// Every arithmetic gives the law's gains; negative projections are clipped.
TEST_P(HalmoLawGains, EveryArithmeticGivesTheLaw) {
  const LawCase& c = GetParam();
  const Anneau a(c.n);
  EXPECT_THAT(gains_controle(a, c.x, c.y, c.offset), near(c.gains, 1e-4));
  EXPECT_THAT(gains_signal<float>(a, static_cast<float>(c.x), static_cast<float>(c.y),
                                  static_cast<float>(c.offset)),
              near(c.gains, 1e-4));
  EXPECT_THAT(gains_signal<double>(a, c.x, c.y, static_cast<float>(c.offset)), near(c.gains, 1e-4));
}

INSTANTIATE_TEST_SUITE_P(
    Ring, HalmoLawGains,
    testing::Values(LawCase{"four_on_y", 4, 0, 1, 0.3, {0.4915, 0.4915, 0, 0}},
                    LawCase{"four_on_x", 4, 1, 0, 0.3, {0, 0.4915, 0.4915, 0}},
                    LawCase{"four_centre", 4, 0, 0, 0.3, {0.7098, 0.7098, 0.7098, 0.7098}},
                    LawCase{"four_far", 4, 0, 10, 0.3, {0.0631, 0.0631, 0, 0}},
                    LawCase{"eight_on_y", 8, 0, 1, 0.3, {0.4186, 0.4186, 0.2412, 0, 0, 0, 0, 0.2412}},
                    // The offset sets the spread at the centre: 0.707 / o * k.
                    LawCase{"four_centre_wide", 4, 0, 0, 1.0, {0.2129, 0.2129, 0.2129, 0.2129}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(HalmoLaw, NormalisationIsRootOfOneOverNOver166) {
  EXPECT_NEAR(halmo_normalisation<double>(4), 0.30120, 1e-5);
  EXPECT_EQ(halmo_normalisation<float>(4), std::sqrt(1.0f / 4.0f) / 1.66f);
  EXPECT_EQ((halmo_normalisation<double, float>(4)), static_cast<float>(0.5 / 1.66));
}

TEST(HalmoLaw, LoudspeakerDistanceScalesItsGain) {
  Anneau a(4);
  const auto unit = gains_signal<double>(a, 0.2, 0.7, 0.3);
  a.d = {2.0f, 1.0f, 0.0f, 1.0f};
  const auto placed = gains_signal<double>(a, 0.2, 0.7, 0.3);
  EXPECT_DOUBLE_EQ(placed[0], 2 * unit[0]);
  EXPECT_DOUBLE_EQ(placed[1], unit[1]);
  EXPECT_EQ(placed[2], 0.0);
}

// Finite inputs near the float range give gains that are finite and not
// negative, whatever the arithmetic: overflowing terms are silenced.
TEST(HalmoLaw, ExtremeFiniteInputsGiveFiniteGains) {
  const float big = 3e38f;
  struct Case {
    float x, y, offset, distance;
  } cases[] = {{big, big, 0.3f, 1}, {-big, 1e-38f, 0.3f, 1}, {0, 0, 1.1e-6f, big},
               {1, 0, 0.3f, big},   {1e20f, 0, 1e-6f, 1},    {0, 0, big, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.offset << " " << c.distance);
    Anneau a(8);
    a.d.assign(8, c.distance);
    for (const auto& g : {gains_controle(a, c.x, c.y, c.offset), gains_signal<float>(a, c.x, c.y, c.offset),
                          gains_signal<double>(a, c.x, c.y, c.offset)})
      for (double v : g) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, 0.0);
      }
  }
}

TEST(HalmoAngle, CosineIsClampedAndCentreIsZero) {
  EXPECT_EQ(halmo_angle(0.0, 0.0, 0.0), 0.0);
  EXPECT_NEAR(halmo_angle(1.0, 1.0, std::sqrt(2.0)), 3.14159265358979 / 4, 1e-12);
  EXPECT_NEAR(halmo_angle(0.0, -1.0, 1.0), -3.14159265358979 / 2, 1e-12);
  // A distance rounded below |px| (subnormal squares) is not a NaN.
  const float px = 1e-20f, d = std::sqrt(px * px);
  ASSERT_GT(px / d, 1.0f);
  EXPECT_EQ(halmo_angle(px, 0.0f, d), 0.0f);
  EXPECT_NEAR(halmo_angle(-px, 0.0f, d), 3.1415927f, 1e-6);
}

TEST(HalmoGlide, LinearAndLandsOnItsTarget) {
  EXPECT_EQ(halmo_lisser(0.0f, 1.0f, 0.25f), 0.25f);
  EXPECT_EQ(halmo_lisser(0.9f, 1.0f, 0.25f), 1.0f);  // the last step lands on the target
  EXPECT_EQ(halmo_lisser(1.0f, 1.0f, 0.25f), 1.0f);
  EXPECT_EQ(halmo_lisser(0.5f, 0.0f, -0.5f), 0.0f);  // a step equal to the distance lands too
  // A step too small to move the gain (below half a unit in its last place)
  // lands it instead of leaving it short for ever.
  EXPECT_EQ(halmo_lisser(0.707106769f, 0.707104683f, (0.707104683f - 0.707106769f) / 441.0f), 0.707104683f);
  // T steps of (target - start) / T reach the target and never pass it.
  for (int t : {1, 3, 441, 4410}) {
    SCOPED_TRACE(t);
    const float start = 0.7098f, target = 0.0631f;
    const float pas = static_cast<float>((double(target) - double(start)) / t);
    float g = start;
    int steps = 0;
    while (g != target && steps < t + 2) {
      g = halmo_lisser(g, target, pas);
      ++steps;
      ASSERT_GE(g, target);
    }
    EXPECT_EQ(g, target);
    EXPECT_NEAR(steps, t, 1);
  }
}

}  // namespace
