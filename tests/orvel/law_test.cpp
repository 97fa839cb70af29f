// The pair law's pure helpers, tested without a host.
#include "loi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

TEST(OrvelTableIndex, WrapsLikeTwosComplement) {
  struct Case {
    double product;
    int32_t index;
  } cases[] = {{-90.0 * 4096 / 360, 3072}, {450.0 * 4096 / 360, 1024}, {-113.77, 4096 - 113},
               {4095.9, 4095},           {-0.5, 0},                   {1e20, 0},
               {-4096.0 * 1e9, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    EXPECT_EQ(orvel_index_table(c.product), c.index);
    EXPECT_EQ(orvel_index_table(static_cast<float>(c.product)), c.index);
  }
  // Beyond 32 bits the index stays exact modulo 4096.
  EXPECT_EQ(orvel_index_table(4096.0 * 1e9 + 5.0), 5);
  EXPECT_EQ(orvel_index_table(-(4096.0 * 1e9) - 5.0), 4091);
  for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    const int32_t j = orvel_index_table(v);
    EXPECT_GE(j, 0);
    EXPECT_LE(j, 4095);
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

TEST(OrvelGlide, NeverPassesItsTarget) {
  EXPECT_EQ(orvel_lisser(0.0f, 1.0f, 0.3f), 0.3f);
  EXPECT_EQ(orvel_lisser(0.9f, 1.0f, 0.3f), 1.0f);  // last step lands on the target
  EXPECT_EQ(orvel_lisser(1.0f, 1.0f, 0.3f), 1.0f);
  EXPECT_EQ(orvel_lisser(0.5f, 0.0f, -0.5f), 0.0f);
}

}  // namespace
