#include "random/noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "test_support.h"

namespace rsmc::test {
namespace {

// The transform with the noise's own logarithm, sine and cosine, which log_sin_test holds to MPFR.
double expected_sine(double u1, double u2) { return std::sqrt(-2.0 * noise_log(u1)) * noise_sin(kAngle * u2); }
double expected_cosine(double u1, double u2) { return std::sqrt(-2.0 * noise_log(u1)) * noise_cos(kAngle * u2); }

TEST(Noise, WorkedPairFromTheSeed) {
  Gen g;
  double W[2];
  NOISE(W, 2, g.N[0], g.N[1], g.N[2], g.N[3], g.N[4], g.N[5], g.N[6], g.N[7], g.N[8], g.N[9]);
  EXPECT_EQ(W[0], -0.18918668048356774);
  EXPECT_EQ(W[1], 0.10864686200737052);
}

TEST(Noise, DrawsAndFillsPerCount) {
  struct Case {
    int n;
    int draws;
  };
  for (const Case c : {Case{0, 0}, Case{1, 2}, Case{2, 2}, Case{3, 4}, Case{4, 4}}) {
    SCOPED_TRACE(c.n);
    Gen g;
    Gen uniforms = g;
    double u[4];
    for (double& v : u) v = uniforms.next();
    double W[5] = {7.0, 7.0, 7.0, 7.0, 7.0};
    NOISE(W, c.n, g.N[0], g.N[1], g.N[2], g.N[3], g.N[4], g.N[5], g.N[6], g.N[7], g.N[8], g.N[9]);
    EXPECT_EQ(draws_between(Gen{}, g), c.draws);

    // Pair 1 gives W(1) from the sine and W(2) from the cosine; an odd tail keeps only the sine.
    const double expected[4] = {expected_sine(u[0], u[1]), expected_cosine(u[0], u[1]),
                                expected_sine(u[2], u[3]), expected_cosine(u[2], u[3])};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(W[i], i < c.n ? expected[i] : 7.0) << "W(" << i + 1 << ")";
  }
}

TEST(Noise, BatchedSineVariatesEqualThoseTakenOneByOne) {
  // Four pairs drawn before, taken with a batch: their variates and the batch's are those of each
  // pair alone, and the stream moves as for the batch alone.
  const double extra[8] = {0.25, 0.75, 1.0, 1.0, 0x1p-128, 0x1p-128, 0.5, 0.5};
  double extra_expected[4];
  for (int k = 0; k < 4; ++k) extra_expected[k] = sine_variate(extra[2 * k], extra[2 * k + 1]);
  // Counts around the batch's internal chunk of 128 pairs and its groups of eight, whose last
  // pairs the extra ones join (4 + 4 make one group, 5 + 4 two), and a long run of the stream.
  for (const int n : {0, 1, 4, 5, 7, 12, 13, 100, 127, 128, 129, 133, 256, 300, 5000}) {
    SCOPED_TRACE(n);
    Gen g;
    std::vector<double> expected(n);
    for (double& e : expected) {
      const double u1 = g.next();
      const double u2 = g.next();
      e = sine_variate(u1, u2);
    }
    u128 X = value_of(Gen{});
    std::vector<double> psi(n + 1, 7.0);
    draw_sine_variates(X, psi.data(), n);
    EXPECT_EQ(X, value_of(g));
    for (int i = 0; i < n; ++i) ASSERT_EQ(psi[i], expected[i]) << "pair " << i;
    EXPECT_EQ(psi[n], 7.0);

    X = value_of(Gen{});
    std::fill(psi.begin(), psi.end(), 7.0);
    double extra_psi[4] = {};
    draw_sine_variates(X, psi.data(), n, extra, extra_psi);
    EXPECT_EQ(X, value_of(g));
    for (int i = 0; i < n; ++i) ASSERT_EQ(psi[i], expected[i]) << "pair " << i << " beside the extra pairs";
    EXPECT_EQ(psi[n], 7.0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(extra_psi[k], extra_expected[k]) << "extra pair " << k;
  }
}

TEST(Noise, BatchedSineVariatesAtTheEndsOfTheAngles) {
  // The state of all ones gives u2 = 1.0, the largest angle, kAngle itself; the state 1 gives the
  // smallest uniform, 2^-128.
  for (const u128 second : {~u128{0}, u128{1}}) {
    // The pair's first uniform from the state two draws back, the second from the state itself.
    const Gen start = before(second, 2);
    Gen g = start;
    const double u1 = g.next();
    const double u2 = g.next();
    EXPECT_EQ(u2, second == 1 ? 0x1p-128 : 1.0);
    u128 X = value_of(start);
    double psi = 7.0;
    draw_sine_variates(X, &psi, 1);
    EXPECT_EQ(psi, sine_variate(u1, u2));
    EXPECT_EQ(X, second);
  }
}

TEST(Noise, AngleFactorIsNotTwoPi) {
  // u2 = 0.5 gives the angle 3.1415925, just short of pi.
  EXPECT_NEAR(std::sin(kAngle * 0.5), 1.536e-7, 1e-10);
}

}  // namespace
}  // namespace rsmc::test
