/*
 * Checks the model's drift and diffusion against values written out here for structures 1 to 3,
 * and that an extent too small for the model ends the run with a subscript message.
 */
#include "model/coefficients.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace rsmc {
namespace {

const Model kSystem;

TEST(Drift, ForcingByStructure) {
  struct Case {
    int L;
    double T;
    double forcing;
  };
  // At the origin the oscillators' own terms vanish, and at T = 0 the sine does too, so 1.08169
  // times 2 − L is left: 1, 0 and −1 times it.
  const double zero[4] = {0, 0, 0, 0};
  for (const Case c : {Case{1, 0.0, 1.08169}, Case{2, 0.0, 0.0}, Case{3, 0.0, -1.08169},
                       Case{2, 0.7, 0.0}}) {
    SCOPED_TRACE(c.L);
    double F[4];
    DRIFT(kSystem, 4, c.T, zero, F, c.L);
    EXPECT_EQ(F[0], 0.0);
    EXPECT_EQ(F[1], c.forcing);
    EXPECT_EQ(F[2], 0.0);
    EXPECT_EQ(F[3], c.forcing);
  }
  double F[4];
  // The cosine of the rounded π/2 is about 6e-17, not 0, hence a tolerance here.
  DRIFT(kSystem, 4, std::numbers::pi / 2, zero, F, 1);
  EXPECT_NEAR(F[1], -2.50465, 1e-15);
}

TEST(Drift, OscillatorsWithStructureFactor) {
  const double Y[4] = {0.5, -1.25, 3.0, 0.75};
  const double T = 0.3;
  const double g = 1.08169 * scalar::cos(T) - 2.50465 * scalar::sin(T);
  for (int L = 1; L <= 3; ++L) {
    double F[4];
    DRIFT(kSystem, 4, T, Y, F, L);
    EXPECT_EQ(F[0], -1.25);
    EXPECT_EQ(F[1], -0.5 + (2.0 - L) * g);
    EXPECT_EQ(F[2], 0.75);
    EXPECT_EQ(F[3], -3.0 + (2.0 - L) * g);
  }
}

TEST(Diff, ConstantColumn) {
  const double Y[4] = {1, 2, 3, 4};
  for (int L = 1; L <= 3; ++L) {
    // Starting from 9 shows that the zeros are written, not just left alone.
    double W1[4] = {9, 9, 9, 9};
    DIFF(kSystem, 4, 1, 0.25 * L, Y, W1, L);
    EXPECT_EQ(W1[0], 0.0);
    EXPECT_EQ(W1[1], 0.1);
    EXPECT_EQ(W1[2], 0.0);
    EXPECT_EQ(W1[3], 0.01);
  }
}

TEST(Coefficients, ShortExtentsEndTheRun) {
  const double Y[4] = {};
  double F[4];
  // The check goes by the extent passed, 3, although Y has storage for 4.
  EXPECT_EXIT(DRIFT(kSystem, 3, 0.0, Y, F, 1), testing::ExitedWithCode(408 % 256),
              testing::HasSubstr("Subscript #1 of the array Y has value 4 which is greater than the upper bound of 3"));
  EXPECT_EXIT(DIFF(kSystem, 4, 0, 0.0, Y, F, 1), testing::ExitedWithCode(408 % 256),
              testing::HasSubstr("Subscript #2 of the array W1 has value 1 which is greater than the upper bound of 0"));
}

}  // namespace
}  // namespace rsmc
