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

}  // namespace
}  // namespace rsmc
