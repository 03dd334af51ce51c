#include "elementary/fast_normal.h"
#include "elementary/angle_sum.h"

#include <mpfr.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/instruction_sets.h"
#include "random/philox.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace rsmc::test {
namespace {

using lanes::D8;
using lanes::I8;

// The error of Y against the exact value in MPFR's E, in units in the last place of E. A value
// below 2^-150 is a zero that the rounding of pi to 200 bits left over (the sine of a half turn).
double ulps(double y, mpfr_srcptr exact) {
  if (mpfr_zero_p(exact) || mpfr_get_exp(exact) < -150) return y == 0.0 ? 0.0 : INFINITY;
  mpfr_t diff;
  mpfr_init2(diff, 200);
  mpfr_set_d(diff, y, MPFR_RNDN);
  mpfr_sub(diff, diff, exact, MPFR_RNDN);
  mpfr_mul_2si(diff, diff, 53 - mpfr_get_exp(exact), MPFR_RNDN);
  const double e = std::fabs(mpfr_get_d(diff, MPFR_RNDN));
  mpfr_clear(diff);
  return e;
}

std::uint64_t next(std::uint64_t& x) { return x = x * 6364136223846793005 + 1442695040888963407; }

// The logarithm within an ulp over (0, 1]: the uniforms of 32 and of 53 bits that the engine takes
// it of, the ends, and values just below 1, where ln u is small and must keep its relative error.
TEST(FastNormal, TheLogarithmIsWithinAnUlp) {
  mpfr_t exact;
  mpfr_init2(exact, 200);
  std::vector<double> u = {0x1p-32, 0x1p-53, 1.0, 1.0 - 0x1p-53, 1.0 - 0x1p-32, 0.5, 0.7071067811865476, 0.75};
  std::uint64_t x = 1;
  for (int i = 0; i < 100000; ++i) {
    u.push_back(lanes::word_uniform<double>(static_cast<std::uint32_t>(next(x) >> 32)));
    u.push_back(static_cast<double>((next(x) >> 11) + 1) * 0x1p-53);
    u.push_back(1.0 - static_cast<double>(next(x) >> 40) * 0x1p-53);
  }
  double worst = 0.0, at = 0.0;
  for (const double v : u) {
    mpfr_set_d(exact, v, MPFR_RNDN);
    mpfr_log(exact, exact, MPFR_RNDN);
    const double e = ulps(lanes::fast_log(v), exact);
    if (!(e <= worst)) worst = e, at = v;
  }
  mpfr_clear(exact);
  EXPECT_LT(worst, 1.0) << "worst at u = " << at;
  std::printf("ln u: %.3f ulp at most\n", worst);
}

// The sine and the cosine of the angle 2·pi·w/2^32 within 2.5 ulps of the exact values (2.1 seen):
// the table points and the rest's polynomials each rounded, added in two steps. Words near the quarter turns (where one of the two is
// near 0 and its relative error is that of the rest) and from all over the circle.
TEST(FastNormal, TheSineAndCosineOfTheTurnsAreWithinTwoAndAHalfUlps) {
  mpfr_t angle, s, c;
  mpfr_inits2(200, angle, s, c, static_cast<mpfr_ptr>(nullptr));
  std::vector<std::uint32_t> words;
  for (std::uint32_t q = 0; q < 4; ++q)
    for (std::uint32_t d = 0; d < 64; ++d) {
      words.push_back((q << 30) + d);
      words.push_back((q << 30) - d - 1);
      words.push_back((q << 30) + (1u << 29) - d);
    }
  std::uint64_t x = 2;
  for (int i = 0; i < 200000; ++i) words.push_back(static_cast<std::uint32_t>(next(x) >> 32));
  double worst_sin = 0.0, worst_cos = 0.0;
  std::uint32_t at_sin = 0, at_cos = 0;
  for (const std::uint32_t w : words) {
    mpfr_const_pi(angle, MPFR_RNDN);
    mpfr_mul_ui(angle, angle, w, MPFR_RNDN);
    mpfr_mul_2si(angle, angle, -31, MPFR_RNDN);
    mpfr_sin_cos(s, c, angle, MPFR_RNDN);
    double sine, cosine;
    lanes::sin_cos_turns<double>(w, sine, cosine);
    if (const double e = ulps(sine, s); !(e <= worst_sin)) worst_sin = e, at_sin = w;
    if (const double e = ulps(cosine, c); !(e <= worst_cos)) worst_cos = e, at_cos = w;
  }
  mpfr_clears(angle, s, c, static_cast<mpfr_ptr>(nullptr));
  EXPECT_LT(worst_sin, 2.5) << "sine, worst at w = " << at_sin;
  EXPECT_LT(worst_cos, 2.5) << "cosine, worst at w = " << at_cos;
  std::printf("sin: %.3f ulp, cos: %.3f ulp at most\n", worst_sin, worst_cos);
}

template <class V>
[[gnu::always_inline]] inline void pairs_of(const std::uint32_t* w1, const std::uint32_t* w2, double* sine, double* cosine) {
  std::uint64_t a[8], b[8];
  for (int j = 0; j < 8; ++j) a[j] = w1[j], b[j] = w2[j];
  lanes::box_muller_eight<V>(a, b, sine, cosine);
}

RSMC_WITH_AVX512_AVX2 void pairs_of_lanes(const std::uint32_t* w1, const std::uint32_t* w2, double* sine, double* cosine) {
  pairs_of<D8>(w1, w2, sine, cosine);
}

RSMC_WITH_AVX512_AVX2 void pairs_of_halves(const std::uint32_t* w1, const std::uint32_t* w2, double* sine, double* cosine) {
  pairs_of<lanes::D4>(w1, w2, sine, cosine);
}

// Eight lanes give, lane by lane, the bits of the pair formed alone, with the ends of the words,
// whole and in halves.
TEST(FastNormal, LanesGiveThePairsBitsOneByOne) {
  std::uint64_t x = 3;
  for (int round = 0; round < 2000; ++round) {
    std::uint32_t w1[8], w2[8];
    for (int j = 0; j < 8; ++j) w1[j] = static_cast<std::uint32_t>(next(x) >> 32), w2[j] = static_cast<std::uint32_t>(next(x) >> 32);
    if (round == 0) w1[0] = 0, w1[1] = 0xffffffff, w2[2] = 0, w2[3] = 0xffffffff, w2[4] = 1u << 30, w2[5] = 1u << 31;
    for (const auto form : {&pairs_of_lanes, &pairs_of_halves}) {
      double s[8], c[8];
      form(w1, w2, s, c);
      for (int j = 0; j < 8; ++j) {
        double sine, cosine;
        lanes::box_muller_words<double>(w1[j], w2[j], sine, cosine);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(s[j]), std::bit_cast<std::uint64_t>(sine))
            << "w1 " << w1[j] << ", w2 " << w2[j] << (form == &pairs_of_halves ? ", in halves" : "");
        ASSERT_EQ(std::bit_cast<std::uint64_t>(c[j]), std::bit_cast<std::uint64_t>(cosine))
            << "w1 " << w1[j] << ", w2 " << w2[j] << (form == &pairs_of_halves ? ", in halves" : "");
      }
    }
  }
  double sine, cosine;
  lanes::box_muller_words<double>(0xffffffff, 12345, sine, cosine);
  EXPECT_EQ(sine, 0.0);  // u1 = 1: r = 0
  EXPECT_EQ(cosine, 0.0);
}

struct Moments {
  double n = 0, sum = 0, squares = 0, fourth = 0, products = 0, beyond3 = 0, beyond5 = 0;
};

RSMC_WITH_AVX512_AVX2 void add_normals(std::uint32_t first, int count, Moments& m) {
  std::uint32_t lane[8];
  std::vector<std::uint64_t> words(4 * 8 * 64);
  for (int g = 0; g < count; g += 8 * 64 * 4) {
    for (int j = 0; j < 8; ++j) lane[j] = first + static_cast<std::uint32_t>(g / 4 / 64) * 8 + static_cast<std::uint32_t>(j);
    philox_lanes(lane, 0, 0, {5, 0}, 64, words.data());
    for (int b = 0; b < 64; ++b)
      for (int h = 0; h < 2; ++h) {
        I8 a, c;
        std::memcpy(&a, &words[(4 * b + 2 * h) * 8], sizeof a);
        std::memcpy(&c, &words[(4 * b + 2 * h + 1) * 8], sizeof c);
        D8 s, k;
        lanes::box_muller_words<D8>(a, c, s, k);
        for (int j = 0; j < 8; ++j) {
          for (const double z : {s[j], k[j]}) {
            const double zz = z * z;
            m.sum += z, m.squares += zz, m.fourth += zz * zz;
            m.beyond3 += std::fabs(z) > 3.0, m.beyond5 += std::fabs(z) > 5.0;
          }
          m.products += s[j] * k[j];
        }
      }
  }
  m.n += count;
}

// 10^8 normals from the engine's generator: their mean, variance and fourth moment, the
// correlation of a pair's two variates, and the tails beyond 3 and 5, each within 4.5 standard
// errors of the normal law's (P(|z| > 5) = 5.73e-7: 57 expected).
TEST(FastNormal, HundredMillionNormalsHaveTheNormalMomentsAndTails) {
  Moments m;
  constexpr int kPerCall = 8 * 64 * 4 * 1024;
  for (int i = 0; i < 100000000 / kPerCall + 1; ++i) add_normals(static_cast<std::uint32_t>(i) * 8 * 1024, kPerCall, m);
  const double n = m.n;
  const double p3 = std::erfc(3.0 / std::sqrt(2.0)), p5 = std::erfc(5.0 / std::sqrt(2.0));
  EXPECT_GE(n, 1e8);
  EXPECT_NEAR(m.sum / n, 0.0, 4.5 / std::sqrt(n));
  EXPECT_NEAR(m.squares / n, 1.0, 4.5 * std::sqrt(2.0 / n));
  EXPECT_NEAR(m.fourth / n, 3.0, 4.5 * std::sqrt(96.0 / n));
  EXPECT_NEAR(m.products / (n / 2), 0.0, 4.5 / std::sqrt(n / 2));
  EXPECT_NEAR(m.beyond3 / n, p3, 4.5 * std::sqrt(p3 / n));
  EXPECT_NEAR(m.beyond5 / n, p5, 4.5 * std::sqrt(p5 / n));
  std::printf("%.0f normals: mean %.2e, variance %.6f, fourth %.5f, P(|z|>3) %.4e, beyond 5: %.0f\n", n, m.sum / n,
              m.squares / n, m.fourth / n, m.beyond3 / n, m.beyond5);
}

// cos(t + d) and sin(t + d) from the correctly rounded cos t and sin t, against MPFR's, for the
// times of a run's grid and every d up to 0.1 either way, the ends included: within 2^-51.
TEST(AngleSum, TheCosineAndSineOfASumAreWithinTwoToTheMinus51) {
  mpfr_t t, sum, exact;
  mpfr_inits2(200, t, sum, exact, static_cast<mpfr_ptr>(nullptr));
  std::uint64_t x = 3;
  double worst = 0.0;
  for (int i = 0; i < 100000; ++i) {
    const double T = static_cast<double>(next(x) >> 11) * 0x1p-53 * 20.0;
    const double d = i < 2 ? (i == 0 ? 0.1 : -0.1) : (static_cast<double>(next(x) >> 11) * 0x1p-53 - 0.5) * 0.2;
    mpfr_set_d(t, T, MPFR_RNDN);
    const double c = (mpfr_cos(exact, t, MPFR_RNDN), mpfr_get_d(exact, MPFR_RNDN));
    const double s = (mpfr_sin(exact, t, MPFR_RNDN), mpfr_get_d(exact, MPFR_RNDN));
    mpfr_add_d(sum, t, d, MPFR_RNDN);
    double cos_sum, sin_sum;
    cos_sin_plus(c, s, d, cos_sum, sin_sum);
    mpfr_cos(exact, sum, MPFR_RNDN);
    worst = std::max(worst, std::fabs(cos_sum - mpfr_get_d(exact, MPFR_RNDN)));
    mpfr_sin(exact, sum, MPFR_RNDN);
    worst = std::max(worst, std::fabs(sin_sum - mpfr_get_d(exact, MPFR_RNDN)));
  }
  mpfr_clears(t, sum, exact, static_cast<mpfr_ptr>(nullptr));
  EXPECT_LE(worst, 0x1p-51);
  std::printf("cos and sin of t + d: %.2f units of 2^-53 at most\n", worst * 0x1p53);
}

}  // namespace
}  // namespace rsmc::test
