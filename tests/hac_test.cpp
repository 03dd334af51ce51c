/*
 * Pins HAC's results bit for bit from a default Gen, including the generator's final state, and
 * its exit when told Y is too short.
 */
#include "model/hac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace rsmc::test {
namespace {

TEST(Hac, FirstCallFromTheSeed) {
  Gen g;
  double Y[4];
  // Starts at 3 so that the 1 expected below must come from HAC.
  int L = 3;
  HAC(Model{}, Y, 4, L, g.N[0], g.N[1], g.N[2], g.N[3], g.N[4], g.N[5], g.N[6], g.N[7], g.N[8], g.N[9]);
  EXPECT_EQ(L, 1);
  // This is -0.3 plus the seed's first normal variate, -0.18918668048356774.
  EXPECT_EQ(Y[0], -0.4891866804835677);
  EXPECT_EQ(Y[1], 2.8213113265702976);
  EXPECT_EQ(Y[2], -0.9851922713128958);
  EXPECT_EQ(Y[3], 0.8827713432471109);
  EXPECT_EQ(g, (Gen{{5217, 5134, 4270, 3365, 3511, 904, 5782, 1508, 2386, 477}}));
  EXPECT_EQ(draws_between(Gen{}, g), 8);
}

TEST(Hac, ShortStateEndsTheRunNamingY) {
  Gen g;
  double Y[4];
  int L = 0;
  // The bound is the 3 passed, not Y's real length of 4; an exit status keeps only eight bits, so
  // 408 arrives as 152.
  EXPECT_EXIT(HAC(Model{}, Y, 3, L, g.N[0], g.N[1], g.N[2], g.N[3], g.N[4], g.N[5], g.N[6], g.N[7], g.N[8], g.N[9]),
              testing::ExitedWithCode(408 % 256),
              "Subscript #1 of the array Y has value 4 which is greater than the upper bound of 3");
}

}  // namespace
}  // namespace rsmc::test
