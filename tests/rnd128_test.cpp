#include "random/rnd128.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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

// A such that A·Ainv = 1 mod 2^128, by Newton's iteration (each step doubles the correct bits).
u128 inverse_of_multiplier() {
  const u128 a = value_of(Gen{{1941, 1821, 3812, 1310, 68, 2906, 2335, 2609, 6859, 1999}});
  u128 inv = a;  // correct to 3 bits, since a*a = 1 mod 8 for odd a
  for (int i = 0; i < 7; ++i) inv *= 2 - a * inv;
  return inv;
}

// The state that the next call turns into X.
Gen predecessor_of(u128 x) { return gen_of(x * inverse_of_multiplier()); }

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
  Gen g = predecessor_of(x);
  const double u = g.next();
  EXPECT_EQ(value_of(g), x);
  EXPECT_EQ(u, 0.5);
  EXPECT_EQ(quotient, std::nextafter(0.5, 1.0));
}

TEST(Rnd128, CanReturnExactlyOne) {
  const u128 top = ~u128{0};  // 2^128 - 1
  Gen g = predecessor_of(top);
  EXPECT_EQ(g.next(), 1.0);
  EXPECT_EQ(value_of(g), top);
}

}  // namespace
}  // namespace rsmc::test
