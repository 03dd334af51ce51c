#include "elementary/scalar.h"

#include <bit>
#include <cstdint>
#include <limits>

#include "elementary/log_sin.h"
#include "elementary/scalar_tables.h"
#include "random/rnd128.h"

// Every product and sum below rounds on its own: a fused multiply-add would change the bits.
#ifdef __clang__
#pragma STDC FP_CONTRACT OFF
#endif

namespace rsmc::scalar {
namespace {

namespace e = elementary;
namespace T = elementary_tables;

constexpr double kInf = std::numeric_limits<double>::infinity();

// 2^k for k in [-1022, 1023].
double power_of_two(int k) { return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52); }

// p + err = a·b exactly (Dekker's product), for |a|, |b| far from overflow and a·b far from
// underflow.
void two_product(double a, double b, double& p, double& err) {
  double ah, al, bh, bl;
  e::split(a, ah, al);
  e::split(b, bh, bl);
  p = a * b;
  err = (((ah * bh - p) + ah * bl) + al * bh) + al * bl;
}

// 64 bits of 2/pi from the bit OFFSET places after the one worth 1/2 (negative: the zeros before).
std::uint64_t two_over_pi_at(int offset) {
  const auto word = [](int i) { return i < 0 ? std::uint64_t{0} : T::kTwoOverPiBits[i]; };
  const int w = offset >= 0 ? offset / 64 : -((63 - offset) / 64);
  const int b = offset - 64 * w;
  return b == 0 ? word(w) : (word(w) << b) | (word(w + 1) >> (64 - b));
}

// x = q·pi/2 + r_hi + r_lo for finite x >= 2^19, |r_hi| <= pi/4: x = m·2^E with m an integer
// below 2^53, and x·2/pi mod 4 from m times the 192 bits of 2/pi that reach from 2^1 down to
// 2^-190 once scaled by 2^E (the bits above give multiples of 4; those below, less than 2^-137).
void reduce_large(double x, std::int64_t& q, double& r_hi, double& r_lo) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const int E = static_cast<int>(bits >> 52) - 1075;
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const std::uint64_t g0 = two_over_pi_at(E - 2), g1 = two_over_pi_at(E + 62), g2 = two_over_pi_at(E + 126);
  // The product's low 192 bits, w0 w1 w2, worth 2^2 down to 2^-190: q in the top two.
  const u128 p2 = static_cast<u128>(m) * g2;
  const u128 p1 = static_cast<u128>(m) * g1;
  const u128 mid = (p2 >> 64) + static_cast<std::uint64_t>(p1);
  const std::uint64_t w2 = static_cast<std::uint64_t>(p2), w1 = static_cast<std::uint64_t>(mid);
  const std::uint64_t w0 = static_cast<std::uint64_t>(mid >> 64) + static_cast<std::uint64_t>(p1 >> 64) + m * g0;
  q = static_cast<std::int64_t>(w0 >> 62);
  // The fraction f in [0, 1) as f0 f1 f2 worth 2^-1 down to 2^-192; from 1/2 on, the next
  // quadrant's f - 1, whose magnitude is the two's complement.
  std::uint64_t f0 = (w0 << 2) | (w1 >> 62), f1 = (w1 << 2) | (w2 >> 62), f2 = w2 << 2;
  const bool negative = (f0 >> 63) != 0;
  if (negative) {
    q += 1;
    f0 = ~f0, f1 = ~f1, f2 = ~f2;
    f2 += 1;
    if (f2 == 0 && ++f1 == 0) ++f0;
  }
  // |f| as H·2^-64 + L·2^-128, scaled by 2^-z so that H's leading bit is set; x lies no closer
  // than about 2^-61 to a multiple of pi/2, so f0 is never 0 for a double, but the shift is safe.
  int z = 0;
  while (f0 == 0 && z < 192) f0 = f1, f1 = f2, f2 = 0, z += 64;
  if (f0 == 0) {
    r_hi = r_lo = 0.0;
    return;
  }
  const int lz = std::countl_zero(f0);
  const std::uint64_t H = lz == 0 ? f0 : (f0 << lz) | (f1 >> (64 - lz));
  const std::uint64_t L = lz == 0 ? f1 : (f1 << lz) | (f2 >> (64 - lz));
  z += lz;
  // |f| = A + B to 106 bits, each part exact, then r = f·pi/2 to about 2^-100 of itself.
  const double A = static_cast<double>(H >> 11) * power_of_two(-53 - z);
  const double B = static_cast<double>(((H & 0x7FF) << 42) | (L >> 22)) * power_of_two(-106 - z);
  double p, p_err;
  two_product(A, T::kPio2Hi, p, p_err);
  e::fast_two_sum(p, p_err + (A * T::kPio2Lo + B * T::kPio2Hi), r_hi, r_lo);
  if (negative) r_hi = -r_hi, r_lo = -r_lo;
}

// The same for finite x in [0, 2^19): q·part is exact for each of the 33-bit parts of pi/2, the
// first difference is exact (x lies within a factor 2 of q·P1), and the exact sums carry the
// cancellation near a multiple of pi/2 to the last part, beyond 2^-150.
void reduce(double x, std::int64_t& q, double& r_hi, double& r_lo) {
  if (x >= 0x1p19) return reduce_large(x, q, r_hi, r_lo);
  const double qd = e::round_small(x * T::kTwoOverPi, q);
  const double d1 = x - qd * T::kPio2Part1;
  double s1, e1, s2, e2;
  e::two_sum(d1, qd * -T::kPio2Part2, s1, e1);
  e::two_sum(s1, qd * -T::kPio2Part3, s2, e2);
  e::two_sum(s2, (e1 + e2) - qd * T::kPio2Part4, r_hi, r_lo);
}

// sin(q·pi/2 + r_hi + r_lo), by the noise's sine kernel.
double sin_reduced(double r_hi, double r_lo, std::int64_t q) {
  SinRow<double> p;
  std::int64_t row;
  sin_place_reduced(r_hi, r_lo, q, p, row);
  double fields[4];
  e::lookup(T::kSinRows, row, fields);
  p.f_hi = fields[0], p.f_lo = fields[1], p.g_26 = fields[2], p.g_rest = fields[3];
  return sin_from_row(p);
}

double magnitude(double x) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & ~(std::uint64_t{1} << 63)); }

// sin x = x - x^3/6 rounds to x below 2^-26, cos x = 1 - x^2/2 to 1 below 2^-27.
constexpr double kSinIsX = 0x1p-26, kCosIsOne = 0x1p-27;

// sin x, or with QUARTERS = 1 cos x, as sin(x + pi/2).
template <int QUARTERS>
double sin_or_cos(double x) {
  const double ax = magnitude(x);
  if (!(ax < kInf)) return x - x;  // NaN for NaN and the infinities
  if (ax < (QUARTERS == 0 ? kSinIsX : kCosIsOne)) return QUARTERS == 0 ? x : 1.0;
  std::int64_t q;
  double r_hi, r_lo;
  reduce(ax, q, r_hi, r_lo);
  const double y = sin_reduced(r_hi, r_lo, q + QUARTERS);
  return QUARTERS == 0 && x < 0.0 ? -y : y;
}

}  // namespace

// x = (k/2^7)·ln 2 + r, |r| <= ln 2/2^8, r = r_hi + r_lo; then with j = k mod 2^7,
//   e^x = 2^(k div 2^7) · 2^(j/2^7) · (1 + u + rest),  u = r_hi + r_hi^2/2 exactly as u + u_lo,
// rest = u_lo + r_lo·(1 + r_hi) + r_hi^2's rounding/2 + r_hi^3·P(r_hi); the table's 2^(j/2^7) as
// hi + lo, hi·u exact in two products, so that the last rounding decides alone (about 2^-75 of
// the result before it).
double exp_nonzero(double x) {
  if (x != x) return x + x;
  if (x > 710.0) return kInf;
  if (x < -746.0) return 0.0;
  const double shifted = x * T::kExpScale + 0x1.8p52;
  const auto k = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(shifted)));
  const double kd = shifted - 0x1.8p52;
  // The first difference is exact (|k| < 2^18, and x within a factor 2 of k·hi, or k = 0).
  double r_hi, r_lo;
  e::two_sum(x - kd * T::kExpStepHi, kd * -T::kExpStepLo, r_hi, r_lo);
  const T::ExpPoint& point = T::kExpPoints[k & ((1 << T::kExpBits) - 1)];
  const int scale = k >> T::kExpBits;

  double sq, sq_lo, u, u_lo;
  two_product(r_hi, r_hi, sq, sq_lo);
  e::fast_two_sum(r_hi, 0.5 * sq, u, u_lo);
  const double poly =
      r_hi * sq * (1.0 / 6 + r_hi * (1.0 / 24 + r_hi * (1.0 / 120 + r_hi * (1.0 / 720 + r_hi * (1.0 / 5040)))));
  const double rest = (u_lo + ((r_lo + r_hi * r_lo) + 0.5 * sq_lo)) + poly;
  double p, p_err, s, s_err;
  two_product(point.hi, u, p, p_err);
  e::fast_two_sum(point.hi, p, s, s_err);
  const double tail = (s_err + p_err) + (point.lo + (point.hi * rest + point.lo * u));

  // s + tail lies in (0.99, 2): 2^scale times it is normal from scale -1021 on.
  if (scale > 1023) return (s + tail) * power_of_two(1023) * 2.0;
  if (scale >= -1021) return (s + tail) * power_of_two(scale);
  // A subnormal result, rounded once: (s + tail)·2^(scale + 1022) = a + b exactly, rounded to
  // the subnormals' grid (2^-52 once scaled by 2^1022) as 1 + a + b is rounded to the doubles.
  const double a = s * power_of_two(scale + 1022), b = tail * power_of_two(scale + 1022);
  if (a >= 1.0) return (a + b) * 0x1p-1022;
  double h, h_err;
  e::fast_two_sum(1.0, a, h, h_err);
  return ((h + (h_err + b)) - 1.0) * 0x1p-1022;
}

// The noise's logarithm, which holds for every positive normal u (k·ln 2's head is exact for
// every exponent), the subnormals scaled into them.
double log(double x) {
  if (x != x) return x + x;
  if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0.0) return -kInf;
  if (x == kInf) return x;
  if (x >= 0x1p-1022) return log_kernel<double, true>(x);
  LogRow<double> r = log_row(x * 0x1p52);
  r.kd = r.kd - 52.0;
  return log_from_row<double, false, true>(r);
}

double sin(double x) { return sin_or_cos<0>(x); }
double cos(double x) { return sin_or_cos<1>(x); }

void sin_cos(double x, double& s, double& c) {
  const double ax = magnitude(x);
  if (!(ax < kInf) || ax < kSinIsX) {
    s = sin(x), c = cos(x);
    return;
  }
  std::int64_t q;
  double r_hi, r_lo;
  reduce(ax, q, r_hi, r_lo);
  const double y = sin_reduced(r_hi, r_lo, q);
  s = x < 0.0 ? -y : y;
  c = sin_reduced(r_hi, r_lo, q + 1);
}

}  // namespace rsmc::scalar
