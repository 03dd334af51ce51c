#include "elementary/fast_normal.h"
#include "elementary/angle_sum.h"

#include <mpfr.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/instruction_sets.h"
#include "random/philox.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace rsmc::test {
namespace {

// The error of Y against the exact value in MPFR's E, in units in the last place of E rounded to
// BITS bits. A value below 2^-150 is a zero that the rounding of pi to 200 bits left over (the
// sine of a half turn).
double ulps(double y, mpfr_srcptr exact, int bits = 53) {
  if (mpfr_zero_p(exact) || mpfr_get_exp(exact) < -150) return y == 0.0 ? 0.0 : INFINITY;
  mpfr_t diff;
  mpfr_init2(diff, 200);
  mpfr_set_d(diff, y, MPFR_RNDN);
  mpfr_sub(diff, diff, exact, MPFR_RNDN);
  mpfr_mul_2si(diff, diff, bits - mpfr_get_exp(exact), MPFR_RNDN);
  const double e = std::fabs(mpfr_get_d(diff, MPFR_RNDN));
  mpfr_clear(diff);
  return e;
}

std::uint64_t next(std::uint64_t& x) { return x = x * 6364136223846793005 + 1442695040888963407; }

// The double logarithm of the switching times within an ulp over (0, 1]: the uniforms of 32 and of
// 53 bits, the ends, and values just below 1, where ln u is small and must keep its relative error.
TEST(FastNormal, TheLogarithmIsWithinAnUlp) {
  mpfr_t exact;
  mpfr_init2(exact, 200);
  std::vector<double> u = {0x1p-32, 0x1p-53, 1.0, 1.0 - 0x1p-53, 1.0 - 0x1p-32, 0.5, 0.7071067811865476, 0.75};
  std::uint64_t x = 1;
  for (int i = 0; i < 100000; ++i) {
    u.push_back(static_cast<double>((next(x) >> 32) + 1) * 0x1p-32);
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

// The error of the float Y against the exact value in E, in units in the last place of a float
// the size of E.
double float_ulps(float y, mpfr_srcptr exact) { return ulps(y, exact, 24); }

// Words of every kind for the single-precision kernels: the ends, both sides of each quarter turn
// and of the powers of two (of the uniform (w + 1)/2^32 and of its distance from 1), and random
// ones.
std::vector<std::uint32_t> test_words() {
  std::vector<std::uint32_t> words;
  for (std::uint32_t d = 0; d < 256; ++d) {
    for (std::uint32_t q = 0; q < 4; ++q)
      for (const std::uint32_t at : {q << 30, (q << 30) + (1u << 29)}) words.push_back(at + d), words.push_back(at - d - 1);
    for (int e = 0; e < 32; ++e) {
      words.push_back((1u << e) - 1 + d);
      words.push_back(~((1u << e) - 1) - d);
    }
  }
  std::uint64_t x = 2;
  for (int i = 0; i < 1000000; ++i) words.push_back(static_cast<std::uint32_t>(next(x) >> 32));
  return words;
}

// ln u of the exact uniform u = (w + 1)/2^32 of every kind of word within 1.5 ulps of a float
// (1.33 seen), where ln u is small (u = 1 - 2^-32 included) as where it is large: f = m - 1 is
// rounded once from the word, never from u rounded to a float.
TEST(FastNormal, TheSinglePrecisionLogarithmOfAWordsUniformIsWithinOneAndAHalfUlps) {
  mpfr_t exact;
  mpfr_init2(exact, 200);
  double worst = 0.0;
  std::uint32_t at = 0;
  for (const std::uint32_t w : test_words()) {
    mpfr_set_ui(exact, w, MPFR_RNDN);
    mpfr_add_ui(exact, exact, 1, MPFR_RNDN);
    mpfr_mul_2si(exact, exact, -32, MPFR_RNDN);
    mpfr_log(exact, exact, MPFR_RNDN);
    if (const double e = float_ulps(lanes::log_of_word<float>(w), exact); !(e <= worst)) worst = e, at = w;
  }
  mpfr_clear(exact);
  EXPECT_LT(worst, 1.5) << "worst at w = " << at;
  EXPECT_EQ(lanes::log_of_word<float>(0xffffffff), 0.0f);
  std::printf("ln u in single precision: %.3f ulp at most\n", worst);
}

// The sine and the cosine of the angle 2·pi·w/2^32 within 2 ulps of a float (1.48 seen), near
// the quarter turns (where one of the two is near 0 and its relative error is that of the rest),
// the eighth turns (where the rest is largest) and all over the circle; and the two variates of
// the pair, r·sin and r·cos, against the exact ones of the 32-bit uniform and angle, within 3.5
// (3.15 seen): 2.1e-7 of the variate.
TEST(FastNormal, TheSinglePrecisionSineCosineAndPairAreWithinAFewUlps) {
  mpfr_t angle, s, c, r;
  mpfr_inits2(200, angle, s, c, r, static_cast<mpfr_ptr>(nullptr));
  const std::vector<std::uint32_t> words = test_words();
  double worst_sin = 0.0, worst_cos = 0.0, worst_pair = 0.0;
  std::uint32_t at_sin = 0, at_cos = 0, at_pair = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::uint32_t w = words[i], w1 = words[words.size() - 1 - i];
    mpfr_const_pi(angle, MPFR_RNDN);
    mpfr_mul_ui(angle, angle, w, MPFR_RNDN);
    mpfr_mul_2si(angle, angle, -31, MPFR_RNDN);
    mpfr_sin_cos(s, c, angle, MPFR_RNDN);
    float sine, cosine;
    lanes::sin_cos_of_word<float>(w, sine, cosine);
    if (const double e = float_ulps(sine, s); !(e <= worst_sin)) worst_sin = e, at_sin = w;
    if (const double e = float_ulps(cosine, c); !(e <= worst_cos)) worst_cos = e, at_cos = w;
    // r = sqrt(-2 ln((w1 + 1)/2^32)) of the other word, exactly.
    mpfr_set_ui(r, w1, MPFR_RNDN);
    mpfr_add_ui(r, r, 1, MPFR_RNDN);
    mpfr_mul_2si(r, r, -32, MPFR_RNDN);
    mpfr_log(r, r, MPFR_RNDN);
    mpfr_mul_si(r, r, -2, MPFR_RNDN);
    mpfr_sqrt(r, r, MPFR_RNDN);
    mpfr_mul(s, s, r, MPFR_RNDN);
    mpfr_mul(c, c, r, MPFR_RNDN);
    lanes::box_muller_words<float>(w1, w, sine, cosine);
    for (const auto& [z, exact] : {std::pair{sine, s}, std::pair{cosine, c}})
      if (const double e = float_ulps(z, exact); !(e <= worst_pair)) worst_pair = e, at_pair = i;
  }
  mpfr_clears(angle, s, c, r, static_cast<mpfr_ptr>(nullptr));
  EXPECT_LT(worst_sin, 2.0) << "sine, worst at w = " << at_sin;
  EXPECT_LT(worst_cos, 2.0) << "cosine, worst at w = " << at_cos;
  EXPECT_LT(worst_pair, 3.5) << "pair, worst at words " << words[words.size() - 1 - at_pair] << ", " << words[at_pair];
  std::printf("single precision: sin %.3f ulp, cos %.3f ulp, r·sin and r·cos %.3f ulp at most\n", worst_sin, worst_cos,
              worst_pair);
}

// The largest variate, of the smallest uniform 2^-32, is sqrt(64 ln 2) = 6.66 as in double
// precision: the tails end where they did. A word of all ones gives u = 1 and the pair (0, 0).
TEST(FastNormal, ThePairsOfTheEndWordsAreTheLargestAndZero) {
  double sine, cosine;
  lanes::normal_pair(0, 1u << 30, sine, cosine);
  EXPECT_NEAR(sine, std::sqrt(64.0 * std::log(2.0)), 1e-6);
  EXPECT_EQ(cosine, -0.0);
  lanes::normal_pair(0xffffffff, 12345, sine, cosine);
  EXPECT_EQ(sine, 0.0);
  EXPECT_EQ(cosine, 0.0);
}

template <class F>
[[gnu::always_inline]] inline void pairs_of(const std::uint32_t* w, double* z) {
  std::uint64_t words[4 * 8];
  for (int j = 0; j < 4 * 8; ++j) words[j] = w[j];
  lanes::box_muller_sixteen<F>(words, words + 8, words + 16, words + 24, z, z + 8, z + 16, z + 24);
}

RSMC_WITH_AVX512_AVX2 void pairs_of_sixteen(const std::uint32_t* w, double* z) { pairs_of<lanes::F16>(w, z); }
RSMC_WITH_AVX512_AVX2 void pairs_of_eight(const std::uint32_t* w, double* z) { pairs_of<lanes::F8>(w, z); }
RSMC_WITH_AVX512_AVX2 void pairs_of_four(const std::uint32_t* w, double* z) { pairs_of<lanes::F4>(w, z); }

// Sixteen lanes, eight and four give, lane by lane, the bits of the pair formed alone, in each of
// the forms for the processor at hand, with the end words among them.
TEST(FastNormal, LanesGiveThePairsBitsOneByOne) {
  std::uint64_t x = 3;
  const std::vector<std::uint32_t> special = test_words();
  for (int round = 0; round < 4000; ++round) {
    std::uint32_t w[4 * 8];
    for (int j = 0; j < 4 * 8; ++j)
      w[j] = round < 1000 ? special[(static_cast<std::size_t>(round) * 32 + j) % special.size()]
                          : static_cast<std::uint32_t>(next(x) >> 32);
    for (const auto form : {&pairs_of_sixteen, &pairs_of_eight, &pairs_of_four}) {
      double z[4 * 8];
      form(w, z);
      for (int p = 0; p < 2; ++p)
        for (int j = 0; j < 8; ++j) {
          double sine, cosine;
          const std::uint32_t w1 = w[16 * p + j], w2 = w[16 * p + 8 + j];
          lanes::normal_pair(w1, w2, sine, cosine);
          const char* name = form == &pairs_of_sixteen ? "sixteen" : form == &pairs_of_eight ? "eight" : "four";
          ASSERT_EQ(std::bit_cast<std::uint64_t>(z[16 * p + j]), std::bit_cast<std::uint64_t>(sine))
              << "w1 " << w1 << ", w2 " << w2 << " in lanes of " << name;
          ASSERT_EQ(std::bit_cast<std::uint64_t>(z[16 * p + 8 + j]), std::bit_cast<std::uint64_t>(cosine))
              << "w1 " << w1 << ", w2 " << w2 << " in lanes of " << name;
        }
    }
  }
}

struct Moments {
  double n = 0, sum = 0, squares = 0, fourth = 0, products = 0, beyond3 = 0, beyond5 = 0;
};

RSMC_WITH_AVX512_AVX2 void add_normals(std::uint32_t first, int count, Moments& m) {
  std::uint32_t lane[8];
  std::vector<std::uint64_t> words(4 * 8 * 64);
  std::vector<double> z(4 * 8 * 64);
  for (int g = 0; g < count; g += 8 * 64 * 4) {
    for (int j = 0; j < 8; ++j) lane[j] = first + static_cast<std::uint32_t>(g / 4 / 64) * 8 + static_cast<std::uint32_t>(j);
    philox_lanes(lane, 0, 0, {5, 0}, 64, words.data());
    lanes::block_normals<false>(words.data(), 64, [&](int q) { return &z[static_cast<std::size_t>(q) * 8]; });
    for (int p = 0; p < 2 * 64; ++p)
      for (int j = 0; j < 8; ++j) {
        const double s = z[(2 * p) * 8 + j], k = z[(2 * p + 1) * 8 + j];
        for (const double v : {s, k}) {
          const double vv = v * v;
          m.sum += v, m.squares += vv, m.fourth += vv * vv;
          m.beyond3 += std::fabs(v) > 3.0, m.beyond5 += std::fabs(v) > 5.0;
        }
        m.products += s * k;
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
