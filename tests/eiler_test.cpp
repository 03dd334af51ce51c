#include "model/eiler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"

namespace rsmc::test {
namespace {

double first_sine_variate() {
  Gen g;
  const double u1 = g.next();
  const double u2 = g.next();
  return std::sqrt(-2.0 * std::log(u1)) * std::sin(6.283185 * u2);
}

void eiler(double* Y, double& T, double H, int L, Gen& g) {
  EILER(4, 1, Y, T, H, L, g.N[0], g.N[1], g.N[2], g.N[3], g.N[4], g.N[5], g.N[6], g.N[7], g.N[8], g.N[9]);
}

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
  EXPECT_EQ(Y[1], (-1.0 + H * (-0.5 + g0)) + (std::sqrt(H) * 0.1) * psi);
  EXPECT_EQ(Y[2], 2.0 + H * 0.25);
  EXPECT_EQ(Y[3], (0.25 + H * (-2.0 + g0)) + (std::sqrt(H) * 0.01) * psi);
  EXPECT_EQ(T, H);
}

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

TEST(Eiler, ExtentsBeyondTheModelEndTheRun) {
  Gen g;
  double Y[5] = {};
  double T = 0.0;
  EXPECT_EXIT(EILER(5, 1, Y, T, 0.01, 1, g.N[0], g.N[1], g.N[2], g.N[3], g.N[4], g.N[5], g.N[6],
                    g.N[7], g.N[8], g.N[9]),
              testing::ExitedWithCode(408 % 256), testing::HasSubstr("array W1 has value 5"));
  EXPECT_EXIT(EILER(4, 2, Y, T, 0.01, 1, g.N[0], g.N[1], g.N[2], g.N[3], g.N[4], g.N[5], g.N[6],
                    g.N[7], g.N[8], g.N[9]),
              testing::ExitedWithCode(408 % 256), testing::HasSubstr("array PSI has value 2"));
}

}  // namespace
}  // namespace rsmc::test
