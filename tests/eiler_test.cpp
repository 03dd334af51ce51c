/*
 * Checks a single step of EILER, which adds H times the drift and √H times the noise column times
 * one variate to the state, then moves T on by H. Expected values repeat the step's arithmetic in
 * the same order, because nearly all comparisons are exact. A fresh Gen starts in the same state
 * each time, so the variate can be worked out apart from the step.
 */
#include "model/eiler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "random/noise.h"
#include "test_support.h"

namespace rsmc::test {
namespace {

// The Box–Muller sine variate of a fresh generator's first two draws. The constant 6.283185 must
// keep these digits: a longer 2π would change the bits compared below.
double first_sine_variate() {
  Gen g;
  const double u1 = g.next();
  const double u2 = g.next();
  return std::sqrt(-2.0 * std::log(u1)) * std::sin(6.283185 * u2);
}

void eiler(double* Y, double& T, double H, int L, Gen& g) {
  EILER(Model{}, 4, 1, Y, T, H, L, g.N[0], g.N[1], g.N[2], g.N[3], g.N[4], g.N[5], g.N[6], g.N[7], g.N[8], g.N[9]);
}

// Structure 2 has forcing factor 0 and the state is at rest, so only the noise moves it, with one
// psi shared by both oscillators.
TEST(Eiler, UnforcedStepFromRest) {
  const double psi = first_sine_variate();
  Gen g;
  double Y[4] = {};
  double T = 0.25;
  eiler(Y, T, 0.01, 2, g);
  EXPECT_EQ(Y[0], 0.0);
  EXPECT_EQ(Y[1], (std::sqrt(0.01) * 0.1) * psi);
  EXPECT_EQ(Y[2], 0.0);
  EXPECT_EQ(Y[3], (std::sqrt(0.01) * 0.01) * psi);
  EXPECT_EQ(T, 0.26);
  EXPECT_EQ(draws_between(Gen{}, g), 2);
}

TEST(Eiler, ForcedStepUsesTheOldState) {
  const double psi = first_sine_variate();
  Gen g;
  double Y[4] = {0.5, -1.0, 2.0, 0.25};
  double T = 0.0;
  const double H = 0.003;
  eiler(Y, T, H, 1, g);
  const double g0 = 1.08169 * 1.0 - 2.50465 * 0.0;
  EXPECT_EQ(Y[0], 0.5 + H * -1.0);
  // The drift takes the old Y[0], 0.5; the updated one, 0.5 − 0.003 = 0.497, would give another
  // result.
  EXPECT_EQ(Y[1], (-1.0 + H * (-0.5 + g0)) + (std::sqrt(H) * 0.1) * psi);
  EXPECT_EQ(Y[2], 2.0 + H * 0.25);
  EXPECT_EQ(Y[3], (0.25 + H * (-2.0 + g0)) + (std::sqrt(H) * 0.01) * psi);
  EXPECT_EQ(T, H);
}

// Skipping the draws at H = 0 would shift the random numbers of later steps.
TEST(Eiler, ZeroLengthStillDraws) {
  Gen g;
  double Y[4] = {1.0, 2.0, 3.0, 4.0};
  double T = 0.5;
  eiler(Y, T, 0.0, 1, g);
  EXPECT_EQ(Y[0], 1.0);
  EXPECT_EQ(Y[1], 2.0);
  EXPECT_EQ(Y[2], 3.0);
  EXPECT_EQ(Y[3], 4.0);
  EXPECT_EQ(T, 0.5);
  EXPECT_EQ(draws_between(Gen{}, g), 2);
}

TEST(Eiler, ModelStepHasTheSameBits) {
  // Partial and whole steps, all structures, times on and off the grid, from a spread of states.
  Gen g;
  // States come from a generator of their own, so choosing them takes no draws from g.
  Gen states{{77, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
  for (int n = 0; n < 20000; ++n) {
    double Y[4];
    for (double& y : Y) y = (states.next() - 0.5) * 8.0;
    const double T0 = states.next();
    const double H = n % 3 == 0 ? 0.01 : states.next() * 0.01;
    const int L = 1 + n % 3;

    double expected_Y[4] = {Y[0], Y[1], Y[2], Y[3]};
    double expected_T = T0;
    Gen before = g;
    eiler(expected_Y, expected_T, H, L, g);

    const double u1 = before.next();
    const double u2 = before.next();
    double T = T0;
    eiler_model(Model{}, Y, T, H, std::sqrt(H), forcing(Model{}, L, scalar::cos(T0), scalar::sin(T0)), sine_variate(u1, u2));
    // Equal generators show that EILER took exactly the two draws repeated here.
    ASSERT_EQ(before, g);
    ASSERT_EQ(T, expected_T);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(Y[k], expected_Y[k]) << n << " component " << k + 1;
  }
}

TEST(Eiler, ExtentsBeyondTheModelEndTheRun) {
  Gen g;
  double Y[5] = {};
  double T = 0.0;
  EXPECT_EXIT(EILER(Model{}, 5, 1, Y, T, 0.01, 1, g.N[0], g.N[1], g.N[2], g.N[3], g.N[4], g.N[5], g.N[6],
                    g.N[7], g.N[8], g.N[9]),
              testing::ExitedWithCode(408 % 256), testing::HasSubstr("array W1 has value 5"));
  EXPECT_EXIT(EILER(Model{}, 4, 2, Y, T, 0.01, 1, g.N[0], g.N[1], g.N[2], g.N[3], g.N[4], g.N[5], g.N[6],
                    g.N[7], g.N[8], g.N[9]),
              testing::ExitedWithCode(408 % 256), testing::HasSubstr("array PSI has value 2"));
}

}  // namespace
}  // namespace rsmc::test
