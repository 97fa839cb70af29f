// The pair law's pure helpers, tested without a host.
#include "orvel~/loi.h"
#include "orvel~/recherche.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Reduction by steps of 360, the behaviour the fast reduction must match.
float modulo_by_steps(float a) {
  while (a < 0.0f) a += 360.0f;
  while (a >= 360.0f) a -= 360.0f;
  return a;
}

TEST(OrvelModulo, MatchesSteppingForOrdinaryAngles) {
  for (float a = -5000.0f; a < 5000.0f; a += 0.37f) {
    const float got = orvel_tilde_modulo(a), want = modulo_by_steps(a);
    ASSERT_EQ(std::signbit(got), std::signbit(want)) << a;
    ASSERT_EQ(got, want) << a;
  }
  for (float a : {-1e-6f, -720.0f, -360.0f, 360.0f, 719.99994f, -1e-30f, 16777215.0f, -16777215.0f})
    EXPECT_EQ(orvel_tilde_modulo(a), modulo_by_steps(a)) << a;
}

TEST(OrvelModulo, TerminatesInRangeForEveryFloat) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(std::isnan(orvel_tilde_modulo(std::nanf(""))));
  EXPECT_TRUE(std::isnan(orvel_tilde_modulo(inf)));
  EXPECT_TRUE(std::isnan(orvel_tilde_modulo(-inf)));
  EXPECT_TRUE(std::signbit(orvel_tilde_modulo(-0.0f)));  // already in range: unchanged
  for (float a : {1e30f, -1e30f, 3.4e38f, -3.4e38f, 8589934592.0f, -8589934592.0f}) {
    const float r = orvel_tilde_modulo(a);
    EXPECT_GE(r, 0.0f) << a;
    EXPECT_LT(r, 360.0f) << a;
  }
}

TEST(OrvelPair, LookupFindsTheFramingPair) {
  // Four loudspeakers at 135, 45, 315, 225 degrees, sorted: 45, 135, 225, 315.
  const float deg = 3.1415927f / 180.0f;
  const float teta[4] = {135 * deg, 45 * deg, 315 * deg, 225 * deg};
  const int32_t ordre[4] = {1, 0, 3, 2};
  struct Case {
    float angle;
    int pair;
  } cases[] = {{90 * deg, 0}, {45 * deg, 0}, {135 * deg, 1}, {300 * deg, 2},
               {10 * deg, 3}, {315 * deg, 3}, {359 * deg, 3}, {std::nanf(""), 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle / deg);
    EXPECT_EQ(orvel_paire(teta, ordre, 4, c.angle), c.pair);
    EXPECT_EQ(orvel_paire(teta, ordre, 4, static_cast<double>(c.angle)), c.pair);
  }
}

// The approximate angle against the library's, on both precisions: within
// a small fraction of the margin the pair search relies on.
TEST(OrvelApproximateAngle, StaysFarWithinTheMarginOfTheExactAngle) {
  std::vector<double> cosinus = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1e-300, -1e-300, 0.7071067811865476};
  for (double c : {0.5, 1.0, -0.5, -1.0})
    for (int k = 0; k < 4; ++k) cosinus.push_back(c = std::nextafter(c, 0.0));
  for (int k = 1; k < 53; ++k) cosinus.push_back(1.0 - std::ldexp(1.0, -k)), cosinus.push_back(std::ldexp(1.0, -k) - 1.0);
  std::mt19937_64 alea(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 0; k < 200000; ++k) cosinus.push_back(u(alea));
  double pire = 0, pire_simple = 0;
  for (double c : cosinus) {
    const float f = static_cast<float>(c);
    for (bool bas : {false, true}) {
      const double exact = bas ? double(ORVEL_DEUX_PI) - std::acos(c) : std::acos(c);
      const float simple = bas ? ORVEL_DEUX_PI - std::acos(f) : std::acos(f);
      pire = std::max(pire, std::fabs(orvel_angle_approche(c, bas) - exact));
      pire_simple = std::max(pire_simple, std::fabs(orvel_angle_approche(f, bas) - double(simple)));
    }
  }
  EXPECT_LT(pire, 3e-9);
  EXPECT_LT(pire_simple, 1e-6);
  EXPECT_LT(pire_simple, ORVEL_MARGE / 50);
  for (double c : {1.0000000000000002, -1.0000000000000002, 2.0, HUGE_VAL, -HUGE_VAL, std::nan("")})
    EXPECT_TRUE(std::isnan(orvel_angle_approche(c, c < 0))) << c;
}

// Random rings sorted by angle, some with loudspeakers sharing an angle,
// and angles on, just beside, between and beyond theirs.
struct Anneau {
  std::vector<float> teta;
  std::vector<int32_t> ordre;
  std::vector<double> s;  // angles in pair order
};

Anneau anneau_aleatoire(std::mt19937_64& alea, int n) {
  std::uniform_real_distribution<float> u(0.0f, ORVEL_DEUX_PI);
  Anneau a;
  for (int k = 0; k < n; ++k) a.teta.push_back(k > 0 && alea() % 5 == 0 ? a.teta[alea() % k] : u(alea));
  a.ordre.resize(n);
  std::iota(a.ordre.begin(), a.ordre.end(), 0);
  std::stable_sort(a.ordre.begin(), a.ordre.end(), [&](int i, int j) { return a.teta[i] < a.teta[j]; });
  for (int i : a.ordre) a.s.push_back(a.teta[i]);
  return a;
}

std::vector<double> angles_essais(const Anneau& a, std::mt19937_64& alea) {
  std::vector<double> t = {-1.0, 0.0, 7.0, HUGE_VAL, -HUGE_VAL, std::nan("")};
  for (double s : a.s)
    for (double e : {0.0, 1e-5, -1e-5, 0.99e-4, -0.99e-4, 1.01e-4, -1.01e-4}) t.push_back(s + e);
  for (float s : a.teta) t.push_back(std::nextafter(s, 0.0f)), t.push_back(std::nextafter(s, 7.0f));
  std::uniform_real_distribution<double> u(-0.1, 6.4);
  for (int k = 0; k < 200; ++k) t.push_back(u(alea));
  return t;
}

TEST(OrvelPair, BisectionOfASortedRingFindsThePairOfTheLinearSearch) {
  std::mt19937_64 alea(11);
  for (int essai = 0; essai < 300; ++essai) {
    const int n = 3 + int(alea() % 62);
    const Anneau a = anneau_aleatoire(alea, n);
    ASSERT_TRUE(orvel_croissant(a.s.data(), n));
    for (double t : angles_essais(a, alea)) {
      const int indice = int(alea() % n);
      const float f = static_cast<float>(t);
      const int paire = orvel_paire(a.teta.data(), a.ordre.data(), n, t);
      ASSERT_EQ(orvel_paire_triee(a.s.data(), n, t, indice), paire) << "n " << n << " angle " << t << " from " << indice;
      ASSERT_EQ(orvel_paire_triee(a.s.data(), n, double(f), indice), orvel_paire(a.teta.data(), a.ordre.data(), n, f))
          << "n " << n << " angle " << f << " from " << indice;
      // Without a margin, a pair is sure of an exact angle exactly when it is its pair.
      if (!std::isnan(t)) {
        ASSERT_EQ(orvel_paire_sure(a.s.data(), n, indice, t, 0.0), indice == paire) << "n " << n << " angle " << t;
      }
    }
  }
  const double desordre[] = {1.0, 3.0, 2.0}, nan[] = {1.0, std::nan(""), 2.0};
  EXPECT_FALSE(orvel_croissant(desordre, 3));
  EXPECT_FALSE(orvel_croissant(nan, 3));
}

// A pair held sure of an approximate angle is the pair of every angle
// within the margin of it.
TEST(OrvelPair, ASurePairHoldsAcrossTheMargin) {
  std::mt19937_64 alea(13);
  int surs = 0, essais = 0;
  for (int essai = 0; essai < 300; ++essai) {
    const int n = 3 + int(alea() % 62);
    const Anneau a = anneau_aleatoire(alea, n);
    for (double t : angles_essais(a, alea)) {
      const int i = orvel_paire_triee(a.s.data(), n, t, n - 1);
      ++essais;
      if (!orvel_paire_sure(a.s.data(), n, i, t)) continue;
      ++surs;
      for (double e : {-0.999e-4, -0.5e-4, 0.0, 0.5e-4, 0.999e-4})
        ASSERT_EQ(orvel_paire(a.teta.data(), a.ordre.data(), n, t + e), i) << "n " << n << " angle " << t << " + " << e;
    }
  }
  EXPECT_GT(surs, essais / 2);  // the fast path serves most angles
  const double s[] = {1.0, 2.0, 3.0};
  EXPECT_FALSE(orvel_paire_sure(s, 3, 2, std::nan("")));
  EXPECT_FALSE(orvel_paire_sure(s, 3, 0, 1.0 + 0.5e-4));
  EXPECT_TRUE(orvel_paire_sure(s, 3, 0, 1.0 + 2e-4));
  EXPECT_FALSE(orvel_paire_sure(s, 3, 2, 3.0 + 0.5e-4));
  EXPECT_TRUE(orvel_paire_sure(s, 3, 2, 0.5));
  // Loudspeakers closer than the margin: no angle among them is sure.
  const double serre[] = {1.0, 1.00001, 1.00002};
  for (double t : {1.0, 1.00001, 1.00005})
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(orvel_paire_sure(serre, 3, i, t)) << t << " pair " << i;
}

TEST(OrvelGlide, NeverPassesItsTarget) {
  EXPECT_EQ(orvel_lisser(0.0f, 1.0f, 0.3f), 0.3f);
  EXPECT_EQ(orvel_lisser(0.9f, 1.0f, 0.3f), 1.0f);  // last step lands on the target
  EXPECT_EQ(orvel_lisser(1.0f, 1.0f, 0.3f), 1.0f);
  EXPECT_EQ(orvel_lisser(0.5f, 0.0f, -0.5f), 0.0f);
  // A step too small to move the gain (below half a unit in its last place)
  // lands it instead of leaving it short for ever.
  EXPECT_EQ(orvel_lisser(0.707106769f, 0.707104683f, (0.707104683f - 0.707106769f) / 441.0f), 0.707104683f);
}

}  // namespace
