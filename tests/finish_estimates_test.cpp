#include "run/finish_estimates.h"

#include <gtest/gtest.h>

#include <memory>

#include "run/start_up.h"

namespace rsmc {
namespace {

TEST(FinishEstimates, DividesByAllTrajectories) {
  auto S = std::make_unique<RunState>();
  start_up(*S);
  S->TTNL(1, 5) = 750000.0;
  S->TTNL(2, 5) = 250000.0;
  S->YM(2, 1, 5) = 3.0;
  S->YD(2, 4, 5) = 7.0;
  S->P(1, 2, 3, 40) = 3.0;
  S->P(4, 4, 6, 100) = 1.0;
  finish_estimates(*S);

  EXPECT_EQ(S->PL(1, 5), 0.75);
  EXPECT_EQ(S->PL(2, 5), 0.25);
  EXPECT_EQ(S->PL(3, 5), 0.0);
  EXPECT_EQ(S->YM(2, 1, 5), 3.0 / 1e6);
  EXPECT_EQ(S->YD(2, 4, 5), 7.0 / 1e6);
  EXPECT_EQ(S->HSE1(1), 1.25e-05);
  // The count times the factor, not the count divided by NTRAJ times the width.
  EXPECT_EQ(S->P(1, 2, 3, 40), 3.7500000000000003e-05);
  EXPECT_NE(3.0 / 80000.0, 3.7500000000000003e-05);
  EXPECT_EQ(S->P(4, 4, 6, 100), 1.25e-05);
  EXPECT_EQ(S->P(1, 1, 3, 40), 0.0);
  EXPECT_EQ(S->SE1(1, 51), 2.4702462297909733e-15);
}

}  // namespace
}  // namespace rsmc
