#include "random/rnd128.h"
#include "random/rnd128_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "test_support.h"

namespace rsmc::test {
namespace {

// The generator step done the long way, as ten column sums of 13-bit digit products with the
// carries propagated lowest digit first: an oracle independent of the 128-bit multiply.
double rnd128_by_columns(int (&x)[10]) {
  int c[10];
  for (int k = 0; k < 10; ++k) {
    c[k] = 0;
    for (int i = 0; i <= k; ++i) c[k] += x[k - i] * MULT[i];
  }
  int t = c[0];
  x[0] = t % 8192;
  for (int k = 1; k <= 8; ++k) {
    t = t / 8192 + c[k];
    x[k] = t % 8192;
  }
  t = t / 8192 + c[9];
  x[9] = t % 2048;
  double u = 0.0;
  for (int k = 0; k < 10; ++k) u += x[k] * std::ldexp(1.0, 13 * k - 128);
  return u;
}

TEST(Rnd128, FirstValuesFromTheSeed) {
  Gen g;
  EXPECT_EQ(g.next(), 0.976483065993562);
  EXPECT_EQ(g, (Gen{{1941, 1821, 3812, 1310, 68, 2906, 2335, 2609, 6859, 1999}}));
  EXPECT_EQ(g.next(), 0.8329668655026985);
  EXPECT_EQ(g, (Gen{{7353, 8077, 2575, 6455, 6159, 6384, 4448, 191, 7505, 1705}}));
  EXPECT_EQ(g.next(), 0.018778145820732808);
  EXPECT_EQ(g.next(), 0.20785415870540674);
}

TEST(Rnd128, AgreesWithColumnSumsOverMillionsOfDraws) {
  Gen g;
  int x[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int n = 0; n < 3'000'000; ++n) {
    const double expected = rnd128_by_columns(x);
    ASSERT_EQ(g.next(), expected) << "draw " << n + 1;
    ASSERT_TRUE(std::equal(x, x + 10, g.N)) << "draw " << n + 1;
    ASSERT_EQ(g.N[0] % 2, 1);
  }
}

TEST(Rnd128, SumsTheDigitsInOrderRatherThanRoundingTheQuotient) {
  // X/2^128 = 0.5 + 2^-54 + 2^-128 lies just above a tie and rounds up; the ordered sum loses the
  // 2^-128 before 0.5 arrives, meets the tie exactly and rounds to even, down to 0.5.
  const u128 x = (static_cast<u128>(0x8000000000000000u) << 64) | (u128{1} << 74) | 1;
  const double quotient = std::ldexp(static_cast<double>(x), -128);
  Gen g = before(x, 1);
  const double u = g.next();
  EXPECT_EQ(value_of(g), x);
  EXPECT_EQ(u, 0.5);
  EXPECT_EQ(quotient, std::nextafter(0.5, 1.0));
}

TEST(Rnd128, CanReturnExactlyOne) {
  const u128 top = ~u128{0};  // 2^128 - 1
  Gen g = before(top, 1);
  EXPECT_EQ(g.next(), 1.0);
  EXPECT_EQ(value_of(g), top);
}

TEST(Rnd128, WholeStateStepsAsTheDigitsDo) {
  Gen g;
  u128 X = 1;
  for (int n = 0; n < 100000; ++n) {
    ASSERT_EQ(rnd128_next(X), g.next());
    ASSERT_EQ(X, value_of(g));
  }
}

TEST(Rnd128, SkippingAheadMatchesSingleSteps) {
  const u128 start = value_of(Gen{{5217, 5134, 4270, 3365, 3511, 904, 5782, 1508, 2386, 477}});
  u128 X = start;
  int stepped = 0;
  for (int n : {0, 1, 2, 3, 8, 100, 211, 255, 256, 4096, 12345, 65535, 65536, 65537, 200000}) {
    for (; stepped < n; ++stepped) rnd128_next(X);
    EXPECT_EQ(rnd128_skip(start, n), X) << n;
  }
}

TEST(Rnd128, BatchesDrawTheSameUniformsAsSingleSteps) {
  std::vector<std::pair<const char*, void (*)(u128&, double*, int)>> ways = {
      {"as chosen", rnd128_draw}, {"four chains", rnd128_draw_four_chains}};
#ifdef RSMC_IFMA
  if (rnd128_has_ifma()) ways.emplace_back("IFMA", rnd128_draw_ifma);
#endif
  for (const auto& [way, draw] : ways) {
    SCOPED_TRACE(way);
    // Counts around the chains (four or 32), the four-chain batch's chunk of 256 and the eight
    // lanes of an IFMA register, from an arbitrary state.
    const u128 start = value_of(Gen{{5217, 5134, 4270, 3365, 3511, 904, 5782, 1508, 2386, 477}});
    for (int n : {0, 1, 2, 3, 5, 7, 8, 9, 31, 32, 33, 255, 256, 257, 600}) {
      SCOPED_TRACE(n);
      u128 X = start, Y = start;
      std::vector<double> U(n + 1, 7.0);
      draw(Y, U.data(), n);
      for (int i = 0; i < n; ++i) ASSERT_EQ(U[i], rnd128_next(X)) << "draw " << i;
      EXPECT_EQ(U[n], 7.0);
      EXPECT_EQ(Y, X);
    }
    // The states whose uniforms are 1.0 exactly and the sum that meets a tie (see above), as the
    // first of a batch; states whose limbs are all ones or all zeros.
    for (const u128 x : {~u128{0}, (static_cast<u128>(0x8000000000000000u) << 64) | (u128{1} << 74) | 1,
                         (u128{1} << 104) - 1, ~((u128{1} << 104) - 1) | 1}) {
      u128 X = value_of(before(x, 1));
      double u;
      draw(X, &u, 1);
      EXPECT_EQ(u, rnd128_value(x));
      EXPECT_EQ(X, x);
    }
  }
}

}  // namespace
}  // namespace rsmc::test
