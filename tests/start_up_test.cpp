#include "run/start_up.h"

#include <gtest/gtest.h>

#include <memory>

#include "model/pus_vy.h"

namespace rsmc {
namespace {

// Candidates are drawn at the constant rates V and accepted with probability law/V, so every law
// must stay within its rate over the whole run; a law above it would be silently cut to it.
TEST(StartUp, ConstantRatesBoundTheLawsOverTheRun) {
  auto S = start_up();
  constexpr int kPoints = 100000;
  for (int n = 0; n <= kPoints; ++n) {
    const double T = S->TOUT * n / kPoints;
    for (int i = 1; i <= kStructures; ++i)
      for (int j = 1; j <= kStructures; ++j) {
        if (i == j) continue;
        double VVV;
        VLR(S->model, kStructures, i, j, T, VVV);
        ASSERT_GE(VVV, 0.0) << i << " -> " << j << " at " << T;
        ASSERT_LE(VVV, S->V(i, j)) << i << " -> " << j << " at " << T;
      }
  }
}

TEST(StartUp, FixesParametersAndTables) {
  auto S = start_up();

  EXPECT_EQ(S->NTRAJ, 1000000);
  EXPECT_EQ(S->INTENS, SwitchingRule::at_entry);
  EXPECT_EQ(S->KSTREAM, 0u);
  EXPECT_FALSE(S->TABLES);
  EXPECT_EQ(S->H0, 0.01);
  EXPECT_EQ(S->tr.H, 0.01);
  EXPECT_EQ(S->TOUT, 1.0);
  EXPECT_EQ(S->NSTEP, 100);
  EXPECT_EQ(S->NTIME1, 101);

  const int seed[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const int state[10] = {S->N0, S->N1, S->N2, S->N3, S->N4, S->N5, S->N6, S->N7, S->N8, S->N9};
  EXPECT_TRUE(std::equal(seed, seed + 10, state));

  const double V[3][3] = {{0.2, 0.2, 0.0}, {0.1, 0.1, 0.0}, {0.0, 0.0, 0.0}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(S->V(i, j), V[i - 1][j - 1]) << i << "," << j;

  const int NP[6] = {1, 21, 41, 61, 81, 101};
  for (int j = 1; j <= 6; ++j) EXPECT_EQ(S->NP(j), NP[j - 1]);

  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(S->HSE1(k), 0.08);
    EXPECT_EQ(S->SE1(k, 1), -4.0);
    EXPECT_EQ(S->SE1(k, 2), -3.92);
    EXPECT_EQ(S->SE1(k, 51), 2.4702462297909733e-15);
    EXPECT_EQ(S->SE1(k, 101), 4.000000000000004);
    for (int l = 1; l <= 100; ++l) EXPECT_LT(S->SE1(k, l), S->SE1(k, l + 1));
  }
}

// A horizon is taken as a whole number of steps when the quotient lies within a few units in its
// last place of one; the grid is then the running sums of the step, its last point reported as is.
TEST(StartUp, GridsOfAWholeMultipleOfTenStepsWithinTheQuotientsRounding) {
  struct Case {
    double step;
    double horizon;
    int steps;  // 0: refused
  };
  const Case cases[] = {
      {0.01, 1.0, 100},      {0.001, 0.7, 700},    // 699.99999999999989
      {0.007, 0.7, 100},     {0.01, 2.3, 230},     // 229.99999999999997
      {0.003, 1.0, 0},       {0.01, 0.15, 0},      // 333.3..., and 15 steps: not a multiple of ten
      {0.1, 0.5, 0},         {0.01, 100.0, 10000}, {0.001, 10.001, 0},  // 10001 steps
      {0.01, 1.0 + 1e-12, 0},                      // 100.0000000001: far beyond the rounding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.step << " " << c.horizon);
    const std::string why = check_grid(c.step, c.horizon);
    EXPECT_EQ(why.empty(), c.steps != 0) << why;
    if (c.steps == 0) continue;
    EXPECT_EQ(grid_steps(c.step, c.horizon), c.steps);
    const auto S = start_up({.step = c.step, .horizon = c.horizon});
    EXPECT_EQ(S->NSTEP, c.steps);
    EXPECT_EQ(S->NP(6), c.steps + 1);
    double t = 0.0;
    for (int k = 0; k < c.steps; ++k) t += c.step;
    EXPECT_EQ(grid_end(c.step, c.steps), t);
    EXPECT_NEAR(t, c.horizon, 1e-12 * c.horizon);
  }
}

}  // namespace
}  // namespace rsmc
