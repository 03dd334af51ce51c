#include "run/finish_estimates.h"

#include <gtest/gtest.h>

#include <memory>

#include "run/start_up.h"

namespace rsmc {
namespace {

TEST(FinishEstimates, DividesByAllTrajectories) {
  auto S = start_up();
  S->sums.TTNL(1, 5) = 750000.0;
  S->sums.TTNL(2, 5) = 250000.0;
  S->sums.YM(2, 1, 5) = 3.0;
  S->sums.YD(2, 4, 5) = 7.0;
  S->sums.P(1, 2, 3, 40) = 3.0;
  S->sums.P(4, 4, 6, 100) = 1.0;
  const auto E = finish_estimates(*S);

  EXPECT_EQ(E->PL(1, 5), 0.75);
  EXPECT_EQ(E->PL(2, 5), 0.25);
  EXPECT_EQ(E->PL(3, 5), 0.0);
  EXPECT_EQ(E->YM(2, 1, 5), 3.0 / 1e6);
  EXPECT_EQ(E->YD(2, 4, 5), 7.0 / 1e6);
  // The count times the factor 1/(NTRAJ·width) = 1.25e-05, not the count divided by NTRAJ times
  // the width.
  EXPECT_EQ(E->P(1, 2, 3, 40), 3.7500000000000003e-05);
  EXPECT_NE(3.0 / 80000.0, 3.7500000000000003e-05);
  EXPECT_EQ(E->P(4, 4, 6, 100), 1.25e-05);
  EXPECT_EQ(E->P(1, 1, 3, 40), 0.0);
  // The sums and the widths keep their meaning.
  EXPECT_EQ(S->sums.TTNL(1, 5), 750000.0);
  EXPECT_EQ(S->sums.YM(2, 1, 5), 3.0);
  EXPECT_EQ(S->sums.P(1, 2, 3, 40), 3.0);
  EXPECT_EQ(S->HSE1(1), 0.08);
}

}  // namespace
}  // namespace rsmc
