#include "elementary/log_sin.h"

#include <mpfr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "random/noise.h"
#include "random/rnd128.h"
#include "test_support.h"
#include "ulp_error.h"

namespace rsmc::test {
namespace {

// The arguments the run gives: uniforms of the generator for the logarithm, 6.283185 times them
// for the sine; and the edges of each kernel's reduction.
std::vector<double> log_arguments(int count) {
  std::vector<double> u;
  u128 X = 1;
  for (int i = 0; i < count; ++i) u.push_back(rnd128_next(X));
  for (double x : {1.0, 0.5, 0x1p-128, 0x1.6a09e667f3bcdp-1, 0.75, 0.9999})
    for (int k = -40; k <= 40; ++k) {
      double y = x;
      for (int n = 0; n < std::abs(k); ++n) y = std::nextafter(y, k < 0 ? 0.0 : 2.0);
      if (y > 0.0 && y <= 1.0) u.push_back(y);
    }
  // Each cell's first and last m, in both binades below 1.
  for (std::uint64_t i = 0; i < 128; ++i) {
    const std::uint64_t first = elementary_tables::kLogOffset + (i << 45);
    for (std::uint64_t b : {first, first - 1, first + 1})
      for (double scale : {1.0, 0.5, 0x1p-60}) {
        const double y = std::bit_cast<double>(b) * scale;
        if (y <= 1.0) u.push_back(y);
      }
  }
  return u;
}

std::vector<double> sin_arguments(int count) {
  std::vector<double> x;
  u128 X = 1;
  for (int i = 0; i < count; ++i) x.push_back(kAngle * rnd128_next(X));
  // Near the multiples of pi/2, where the reduction cancels; the ends; the table's cell edges.
  for (int q = 0; q <= 4; ++q) {
    double y = q * 1.5707963267948966;
    for (int n = 0; n < 60; ++n) y = std::nextafter(y, 0.0);
    for (int n = 0; n < 120; ++n, y = std::nextafter(y, 7.0))
      if (y > 0.0 && y <= kAngle) x.push_back(y);
  }
  for (double y : {kAngle * 0x1p-128, kAngle, 0.7853981633974483, 2.356194490192345, 0.5 / 64, 51.5 / 64})
    for (int n = -3; n <= 3; ++n) x.push_back(y + n * 0x1p-52 * y);
  return x;
}

// Within a hair of the correctly rounded value, which is at most 0.5 ulp away; in practice the
// largest errors are some 0.50001 ulp. Rounded the other way, a result would be 1 ulp off.
TEST(LogSin, WithinAHairOfTheCorrectlyRoundedValue) {
  struct Case {
    const char* name;
    double (*kernel)(double);
    int (*exact)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
    std::vector<double> arguments;
  };
  const Case cases[] = {
      {"log", noise_log, mpfr_log_of, log_arguments(400000)},
      {"sin", noise_sin, mpfr_sin_of, sin_arguments(400000)},
      {"cos", noise_cos, mpfr_cos_of, sin_arguments(100000)},
  };
  for (const Case& c : cases) {
    double worst = 0.0, at = 0.0;
    int misrounded = 0;
    for (double x : c.arguments) {
      const double err = ulp_error(c.kernel(x), x, c.exact);
      misrounded += err > 0.5;
      if (err > worst) worst = err, at = x;
    }
    EXPECT_LE(worst, 0.501) << c.name << " at " << at;
    char figures[96];
    std::snprintf(figures, sizeof figures, "worst %.7f ulp, %d of %zu not correctly rounded", worst, misrounded,
                  c.arguments.size());
    RecordProperty(c.name, figures);
  }
}

TEST(LogSin, ExactValuesAtTheEnds) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(noise_log(1.0)), 0u);  // +0, as -2·0 then takes the sign
  EXPECT_EQ(noise_log(0.5), -0.6931471805599453);
  EXPECT_EQ(noise_sin(kAngle * 0x1p-128), kAngle * 0x1p-128);
}

// Arguments on which a build that fuses products and sums (-ffp-contract=fast with FMA) gives
// other bits: random arguments rarely show such a build, these do. The values are those of the
// operations as written, each rounded on its own.
TEST(LogSin, TheBitsOfTheOperationsAsWrittenWhereAFusedBuildDiffers) {
  struct Case {
    double (*kernel)(double);
    double x;
    double expected;
  };
  const Case cases[] = {
      {noise_log, 0x1.d60fcfe279ffcp-1, -0x1.5e0bda4871376p-4},
      {noise_log, 0x1.ce87e1191baa6p-1, -0x1.a033674f4f5f9p-4},
      {noise_log, 0x1.ae2e67ed80d1fp-1, -0x1.6497f239116d6p-3},
      {noise_log, 0x1.6e3c97206eef9p-1, -0x1.5715fe02fd972p-2},
      {noise_sin, 0x1.0483ae81a4007p+1, 0x1.c9c1fb29c1624p-1},
      {noise_sin, 0x1.404a5a1e6621dp+0, 0x1.e6101f2676e77p-1},
      {noise_sin, 0x1.6070e708718d1p+2, -0x1.66ba4e6fa0e18p-1},
      {noise_sin, 0x1.19e49a4d724a2p-4, 0x1.19aba64338761p-4},
  };
  for (const Case& c : cases) EXPECT_EQ(std::bit_cast<std::uint64_t>(c.kernel(c.x)), std::bit_cast<std::uint64_t>(c.expected)) << c.x;
  // And in the batch, whose vectors are built for other processors.
  double U[8] = {cases[0].x, cases[4].x / kAngle, cases[1].x, cases[5].x / kAngle, cases[2].x, cases[6].x / kAngle,
                 cases[3].x, cases[7].x / kAngle};
  double psi[4];
  sine_variates(U, psi, 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(psi[i]), std::bit_cast<std::uint64_t>(sine_variate(U[2 * i], U[2 * i + 1])));
}

// Arguments whose logarithm takes its last bit from the exact error of t^2 (the values as written,
// Dekker's product of the halves), which the vector forms find by a fused multiply-add: a form that
// loses it (an error of zero, as a compiler that merges t·t with the rounded square would make it)
// gives other bits. In the batch, whose vectors are built for this processor; run again below on
// an emulated processor with AVX2 alone.
TEST(LogSin, TheExactErrorOfTheSquareInEveryForm) {
  struct Case {
    double u;
    double log;
  };
  const Case cases[] = {{0x1.fd84dcedae333p-1, -0x1.3e572586b185dp-8}, {0x1.da6e6f0d4dcd7p-1, -0x1.38257d871ee03p-4},
                        {0x1.fe3deb905e141p-1, -0x1.c2dab6d3f6c6fp-9}, {0x1.c0cdd42a08453p-1, -0x1.0dccd18fe0c4cp-3},
                        {0x1.c4891237ed5eap-1, -0x1.f9afae1cb9c1ap-4}, {0x1.fedf55f2fece9p-1, -0x1.20fb8b67a20cep-9}};
  constexpr int kPairs = std::size(cases);
  double U[2 * kPairs], psi[kPairs];
  for (int i = 0; i < kPairs; ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(noise_log(cases[i].u)), std::bit_cast<std::uint64_t>(cases[i].log)) << cases[i].u;
    U[2 * i] = cases[i].u;
    U[2 * i + 1] = 0.125 * (i + 1);
  }
  sine_variates(U, psi, kPairs);
  for (int i = 0; i < kPairs; ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(psi[i]), std::bit_cast<std::uint64_t>(sine_variate(U[2 * i], U[2 * i + 1])))
        << cases[i].u;
}

// The batch takes several pairs side by side in the widest vectors this processor has; the values
// are those of one pair at a time. Run again below on emulated processors with AVX2 alone and with
// SSE2 alone.
TEST(LogSin, BatchesHaveTheBitsOfSinglePairs) {
  const int pairs = std::getenv("RSMC_EMULATED") ? 20000 : 400000;
  std::vector<double> U(2 * static_cast<std::size_t>(pairs)), psi(static_cast<std::size_t>(pairs));
  u128 X = 1;
  for (double& u : U) u = rnd128_next(X);
  for (int n : {pairs, 13, 7}) {
    sine_variates(U.data(), psi.data(), n);
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(psi[i]), std::bit_cast<std::uint64_t>(sine_variate(U[2 * i], U[2 * i + 1])))
          << "pair " << i << " of " << n;
  }
}

TEST(LogSin, BatchesHaveTheBitsOfSinglePairsOnOtherProcessors) {
#if !defined(__x86_64__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the emulator runs x86-64 programs without the address sanitizer";
#else
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  for (const char* cpu : {"max", "Nehalem"}) {
    SCOPED_TRACE(cpu);
    TempDir dir;
    const RunResult r = run_in(dir.path(), std::string("RSMC_EMULATED=1 qemu-x86_64 -cpu ") + cpu + " " + self +
                                               " --gtest_filter=LogSin.BatchesHaveTheBitsOfSinglePairs:LogSin.TheExactErrorOfTheSquareInEveryForm");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
#endif
}

}  // namespace
}  // namespace rsmc::test
