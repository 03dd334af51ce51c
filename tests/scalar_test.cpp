#include "elementary/scalar.h"

#include <mpfr.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "random/rnd128.h"
#include "ulp_error.h"

namespace rsmc::test {
namespace {

// Arguments spread over the whole range of each function, from the generator's uniforms.
struct Spread {
  u128 X = 7;
  double uniform(double lo, double hi) { return lo + (hi - lo) * rnd128_next(X); }
  // |x| = 2^e·(1 + f) for e uniform in [lo, hi), the sign by a coin.
  double binades(int lo, int hi, bool both_signs = true) {
    const double x = std::ldexp(1.0 + rnd128_next(X), static_cast<int>(uniform(lo, hi)));
    return both_signs && rnd128_next(X) < 0.5 ? -x : x;
  }
};

// The doubles within N places of each of XS, from FIRST up to LAST.
void around(std::vector<double>& out, std::initializer_list<double> xs, int n,
            double last = std::numeric_limits<double>::max(), double first = -std::numeric_limits<double>::max()) {
  for (double x : xs) {
    double y = x;
    for (int i = 0; i < n; ++i) y = std::nextafter(y, -INFINITY);
    for (int i = 0; i <= 2 * n && y <= last; ++i, y = std::nextafter(y, INFINITY))
      if (y >= first) out.push_back(y);
  }
}

std::vector<double> exp_arguments() {
  std::vector<double> x;
  Spread s;
  for (int i = 0; i < 100000; ++i) x.push_back(s.uniform(-746.0, 709.78));  // every scale, subnormal results
  for (int i = 0; i < 60000; ++i) x.push_back(s.binades(-60, 4));        // -rate·t of the laws and forcings
  for (int i = 0; i < 20000; ++i) x.push_back(s.uniform(-745.2, -708.3));  // the subnormal results alone
  // The last finite result and the smallest subnormal's neighbourhood; table points; 0.
  around(x, {0x1.62e42fefa39efp+9, -0x1.74385446d71c3p+9, -0x1.74910d52d3051p+9, -0x1.6232bdd7abcd2p+9, 0.0,
             0x1.62e42fefa39efp-8, -0x1.62e42fefa39efp-8, 0x1.62e42fefa39efp-1},
         40, 0x1.62e42fefa39efp+9);
  return x;
}

std::vector<double> log_arguments() {
  std::vector<double> x;
  Spread s;
  for (int i = 0; i < 100000; ++i) x.push_back(s.binades(-1074, 1024, false));  // every binade, subnormals
  u128 X = 1;
  for (int i = 0; i < 60000; ++i) x.push_back(rnd128_next(X));  // the search's uniforms
  around(x, {1.0, 0x1p-1022, 0x1p-1074, 0x1.fffffffffffffp+1023, 0x1.6a09e667f3bcdp-1, 0x1.6a09e667f3bcdp+0}, 40,
         std::numeric_limits<double>::max(), 0x1p-1074);
  return x;
}

std::vector<double> sin_arguments() {
  std::vector<double> x;
  Spread s;
  for (int i = 0; i < 60000; ++i) x.push_back(s.uniform(-20.0, 20.0));  // grid times, rate·t
  for (int i = 0; i < 40000; ++i) x.push_back(s.binades(-40, 19));
  for (int i = 0; i < 40000; ++i) x.push_back(s.binades(19, 1024));  // the large arguments' reduction
  // Near multiples of pi/2, where the reduction cancels, on both sides of the change of method at
  // 2^19, and at the double closest to one (some 2^-61 of pi/2 away); the smallest arguments.
  for (double q : {1.0, 2.0, 3.0, 4.0, 7.0, 1000.0, 333333.0, 333334.0, 1e6})
    around(x, {q * 1.5707963267948966}, 30);
  around(x, {0x1p19, 0x1.6ac5b262ca1ffp+849, 0x1p-26, 0x1p-27, 0x1.fffffffffffffp+1023, 0x1p-1074}, 20);
  return x;
}

// Within a hair of the correctly rounded value over the whole range of each function; rounded the
// other way, a result would be 1 ulp off. The figures (the worst error, how many not correctly
// rounded) go into the test's record.
TEST(Scalar, WithinAHairOfTheCorrectlyRoundedValue) {
  struct Case {
    const char* name;
    double (*f)(double);
    int (*exact)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
    std::vector<double> arguments;
  };
  const Case cases[] = {
      {"exp", scalar::exp, mpfr_exp_of, exp_arguments()},
      {"log", scalar::log, mpfr_log_of, log_arguments()},
      {"sin", scalar::sin, mpfr_sin_of, sin_arguments()},
      {"cos", scalar::cos, mpfr_cos_of, sin_arguments()},
  };
  for (const Case& c : cases) {
    double worst = 0.0, at = 0.0;
    int misrounded = 0;
    for (double x : c.arguments) {
      const double err = ulp_error(c.f(x), x, c.exact);
      misrounded += !(err <= 0.5);
      if (!(err <= worst)) worst = err, at = x;
    }
    EXPECT_LE(worst, 0.501) << c.name << " at " << at;
    char figures[96];
    std::snprintf(figures, sizeof figures, "worst %.7f ulp, %d of %zu not correctly rounded", worst, misrounded,
                  c.arguments.size());
    RecordProperty(c.name, figures);
  }
}

// The values at the ends of each range, bit for bit, as the callers take them: exp's overflow and
// its last subnormal, log's poles, the signs of zeros, NaN for what has no value.
TEST(Scalar, SpecialValues) {
  constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double (*f)(double);
    double x, expected;
  };
  const Case cases[] = {
      {scalar::exp, 0.0, 1.0},        {scalar::exp, -0.0, 1.0},        {scalar::exp, inf, inf},
      {scalar::exp, -inf, 0.0},       {scalar::exp, 0x1.62e42fefa39f0p+9, inf},      {scalar::exp, 1e300, inf},
      {scalar::exp, -745.14, 0.0},    {scalar::exp, -1e300, 0.0},      {scalar::exp, -745.13, 0x1p-1074},
      {scalar::exp, 1e-300, 1.0},     {scalar::exp, nan, nan},         {scalar::log, 1.0, 0.0},
      {scalar::log, 0.0, -inf},       {scalar::log, -0.0, -inf},       {scalar::log, inf, inf},
      {scalar::log, -1.0, nan},       {scalar::log, -inf, nan},        {scalar::log, nan, nan},
      {scalar::sin, 0.0, 0.0},        {scalar::sin, -0.0, -0.0},       {scalar::sin, 0x1p-1074, 0x1p-1074},
      {scalar::sin, -1e-300, -1e-300}, {scalar::sin, inf, nan},        {scalar::sin, -inf, nan},
      {scalar::sin, nan, nan},        {scalar::cos, 0.0, 1.0},         {scalar::cos, -0.0, 1.0},
      {scalar::cos, -1e-300, 1.0},    {scalar::cos, inf, nan},         {scalar::cos, nan, nan},
  };
  for (const Case& c : cases) {
    const double y = c.f(c.x);
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(y)) << c.x << " gives " << y;
    else
      EXPECT_EQ(std::bit_cast<std::uint64_t>(y), std::bit_cast<std::uint64_t>(c.expected)) << c.x << " gives " << y;
  }
}

// Arguments on which a build that fuses products and sums (-ffp-contract=fast with FMA) gives
// other bits, in about half of all exponentials and a third of the sines of large arguments: the
// values of the operations as written, each rounded on its own.
TEST(Scalar, TheBitsOfTheOperationsAsWrittenWhereAFusedBuildDiffers) {
  struct Case {
    double (*f)(double);
    double x, expected;
  };
  const Case cases[] = {
      {scalar::exp, 0x1.e28ff568407a8p+8, 0x1.24183fbcc0b9dp+696},
      {scalar::exp, 0x1.83d4903caf0bp+6, 0x1.d73564c471d5p+139},
      {scalar::exp, -0x1.22b558f9e5c98p+6, 0x1.1be0033900d7ep-105},
      {scalar::sin, 0x1.d7fe944d12fd2p+504, 0x1.154005eb86d0dp-2},
      {scalar::sin, 0x1.47c1fb2519312p+135, -0x1.405a6f583d58bp-3},
      {scalar::sin, 0x1.7841d96a92ed4p+598, 0x1.81015dfac0a89p-2},
  };
  for (const Case& c : cases) EXPECT_EQ(std::bit_cast<std::uint64_t>(c.f(c.x)), std::bit_cast<std::uint64_t>(c.expected)) << c.x;
}

// sin is odd and cos even, bit for bit, over every range of the reduction; sin_cos gives both
// with their bits, the special values among them.
TEST(Scalar, SymmetryAndSinCos) {
  std::vector<double> x = sin_arguments();
  for (double y : {0.0, 0x1p-27, 0x1.8p-27, std::numeric_limits<double>::infinity()}) x.push_back(y);
  for (double y : x) {
    double s, c;
    scalar::sin_cos(y, s, c);
    const auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
    ASSERT_TRUE(same(s, scalar::sin(y)) && same(c, scalar::cos(y))) << y;
    if (std::isfinite(y)) {
      ASSERT_TRUE(same(scalar::sin(-y), -scalar::sin(y)) && same(scalar::cos(-y), scalar::cos(y))) << y;
    }
  }
}

}  // namespace
}  // namespace rsmc::test
