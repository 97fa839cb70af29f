// The cosine table's index on its own: included first and alone, it must
// compile, and give every plug-in's angles the same index in float and
// double.
#include "kernel/table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

using noyau::indice_sinus;
using noyau::indice_table;
using noyau::produit_table;

TEST(TableIndex, DegreesTruncateTowardsZeroThenWrap) {
  struct Case {
    double degrees;
    int32_t index;
  } cases[] = {{90, 1024},   {360, 0},   {1, 11},      {-90, 3072}, {270, 3072},
               {-10, 3983},  {350, 3982}, {450, 1024}, {-0.05, 0},  {359.99, 4095}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    EXPECT_EQ(indice_table(produit_table(c.degrees)), c.index);
    EXPECT_EQ(indice_table(produit_table(static_cast<float>(c.degrees))), c.index);
  }
}

TEST(TableIndex, StepsBeyondInt32ReduceExactlyAndTheRestIsDefined) {
  struct Case {
    double steps;
    int32_t index;
  } cases[] = {{4096.0 * 1e9 + 5.0, 5}, {-(4096.0 * 1e9) - 5.0, 4091}, {-4096.0 * 1e9, 0},
               {1e20, 0},               {-113.77, 4096 - 113},          {4095.9, 4095}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    EXPECT_EQ(indice_table(c.steps), c.index);
  }
  EXPECT_EQ(indice_table(1e20f), 0);
  for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(indice_table(v), indice_table(static_cast<float>(v)));
    EXPECT_GE(indice_table(v), 0);
    EXPECT_LE(indice_table(v), noyau::MASQUE_TABLE);
  }
}

TEST(TableIndex, TheSineIsTheCosineAQuarterTurnBack) {
  for (int32_t j : {0, 1, 1023, 1024, 1025, 3072, 4095}) {
    SCOPED_TRACE(j);
    const int32_t k = indice_sinus(j);
    EXPECT_EQ(static_cast<uint32_t>(k), indice_sinus(static_cast<uint32_t>(j)));
    EXPECT_NEAR(std::cos(2 * M_PI * k / 4096), std::sin(2 * M_PI * j / 4096), 1e-12);
  }
}

}  // namespace
