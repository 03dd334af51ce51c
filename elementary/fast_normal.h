#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "elementary/lane_bits.h"

// Every product and sum below rounds on its own: a fused multiply-add would change the bits.
#ifdef __clang__
#pragma STDC FP_CONTRACT OFF
#endif

// The vectors of eight doubles are passed by value between inlined routines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace rsmc {

// The fast engine's normal variates: Box-Muller pairs from two 32-bit words, both the sine and the
// cosine kept, in double precision. The same code serves one double and a vector of eight, whose
// lanes take each operation as a double would (only additions, subtractions, multiplications,
// one division and one square root, each correctly rounded, and integer operations on the bits),
// so that the bits are the same in every lane width, instruction set and build. The logarithm is
// fdlibm's; the sine and cosine come from a table of 64 angles and short polynomials. The tests
// measure them against MPFR: the logarithm within 1 ulp, the sine and cosine within 2.5.
namespace lanes {

typedef double D8 __attribute__((vector_size(64)));
typedef double D4 __attribute__((vector_size(32)));
// The integer lanes beside D8. In the routines below, the integer lanes beside V also carry the
// 32-bit words that feed V, one to a lane, as Philox leaves them: 0 .. 2^32 - 1.
using I8 = IntLanes<D8>::type;

// A whole number |i| < 2^51 as a double, exactly: 1.5·2^52 + i has i in its low bits.
template <class V>
[[gnu::always_inline]] inline V exact_double(const typename IntLanes<V>::type& i) {
  return double_of<V>(i + 0x4338000000000000) - 0x1.8p52;
}

// ln u for a positive normal u: u = 2^k·m with m in [sqrt(1/2), sqrt(2)), f = m - 1 exact, then
// fdlibm's ln(1 + f) from s = f/(2 + f) and a polynomial in s^2.
template <class V>
[[gnu::always_inline]] inline V fast_log(const V& u) {
  using I = typename IntLanes<V>::type;
  const I t = bits_of(u) + (0x3ff0000000000000 - 0x3fe6a09e00000000);
  const V k = exact_double<V>((t >> 52) - 0x3ff);
  const V m = double_of<V>((t & 0x000fffffffffffff) + 0x3fe6a09e00000000);
  const V f = m - 1.0;
  const V hfsq = 0.5 * f * f;
  const V s = f / (2.0 + f);
  const V z = s * s;
  const V w = z * z;
  const V t1 = w * (3.999999999940941908e-01 + w * (2.222219843214978396e-01 + w * 1.531383769920937332e-01));
  const V t2 = z * (6.666666666666735130e-01 +
                    w * (2.857142874366239149e-01 + w * (1.818357216161805012e-01 + w * 1.479819860511658591e-01)));
  const V R = t2 + t1;
  return s * (hfsq + R) + k * 1.90821492927058770002e-10 - hfsq + f + k * 6.93147180369123816490e-01;
}

// sin and cos of e·pi/32, e = 0..15: the table points of the first quarter turn, each the double
// nearest its value.
inline constexpr double kSinPoints[16] = {
    0.0, 0x1.917a6bc29b42cp-4, 0x1.8f8b83c69a60bp-3, 0x1.294062ed59f06p-2, 0x1.87de2a6aea963p-2,
    0x1.e2b5d3806f63bp-2, 0x1.1c73b39ae68c8p-1, 0x1.44cf325091dd6p-1, 0x1.6a09e667f3bcdp-1, 0x1.8bc806b151741p-1,
    0x1.a9b66290ea1a3p-1, 0x1.c38b2f180bdb1p-1, 0x1.d906bcf328d46p-1, 0x1.e9f4156c62ddap-1, 0x1.f6297cff75cb0p-1,
    0x1.fd88da3d12526p-1};
inline constexpr double kCosPoints[16] = {
    1.0, 0x1.fd88da3d12526p-1, 0x1.f6297cff75cb0p-1, 0x1.e9f4156c62ddap-1, 0x1.d906bcf328d46p-1,
    0x1.c38b2f180bdb1p-1, 0x1.a9b66290ea1a3p-1, 0x1.8bc806b151741p-1, 0x1.6a09e667f3bcdp-1, 0x1.44cf325091dd6p-1,
    0x1.1c73b39ae68c8p-1, 0x1.e2b5d3806f63bp-2, 0x1.87de2a6aea963p-2, 0x1.294062ed59f06p-2, 0x1.8f8b83c69a60bp-3,
    0x1.917a6bc29b42cp-4};

// TABLE[e] lane by lane: for eight lanes one permutation of the table's two halves; for four,
// each lane's point loaded and the vector built from them, where a permutation of quarters of the
// table would take longer (and GCC 12 would move the lanes of a permutation of eight through memory
// one by one on processors whose vectors hold four doubles). The indices are stored once and read
// back, as in elementary::lookup. The same values either way.
template <class V>
[[gnu::always_inline]] inline V table_point(const double (&table)[16], const typename IntLanes<V>::type& e) {
  if constexpr (sizeof(V) == sizeof(double)) {
    return table[e];
  } else {
#if defined(__clang__)
    V v;
    for (int j = 0; j < static_cast<int>(sizeof(V) / sizeof(double)); ++j) v[j] = table[e[j]];
    return v;
#else
    if constexpr (sizeof(V) == 4 * sizeof(double)) {
      alignas(32) std::int64_t i[4];
      std::memcpy(i, &e, sizeof i);
      asm("" : "+m"(i));
      return V{table[i[0]], table[i[1]], table[i[2]], table[i[3]]};
    } else {
      static_assert(sizeof(V) == 8 * sizeof(double), "the table is permuted in eight lanes or four");
      V lo, hi;
      std::memcpy(&lo, &table[0], sizeof lo);
      std::memcpy(&hi, &table[8], sizeof hi);
      return __builtin_shuffle(lo, hi, e);
    }
#endif
  }
}

// sin and cos of the angle 2·pi·w/2^32. The nearest of 64 table angles a = 2·pi·t/64 is taken off
// exactly in the integers (t = 64 for a full turn), the rest x in [-pi/64, pi/64] rounded once;
// with Taylor polynomials of sin x and cos x - 1 (their next terms below 1e-16 of the result),
//   sin(a + x) = sin a + (sin a·(cos x - 1) + cos a·sin x),
//   cos(a + x) = cos a + (cos a·(cos x - 1) - sin a·sin x),
// where a is e·pi/32 of the first quarter turn, then the quarter's symmetries.
template <class V>
[[gnu::always_inline]] inline void sin_cos_turns(const typename IntLanes<V>::type& w, V& s, V& c) {
  using I = typename IntLanes<V>::type;
  const I t = (w + (1 << 25)) >> 26;
  // 2·pi/2^32 in two parts, the first of 22 bits, whose product with the rest (26 bits) is exact.
  const V r = exact_double<V>(w - (t << 26));
  const V x = r * 0x1.921fb8p-30 + r * -0x1.5dde973dcb3b4p-53;
  const I point = t & 15;
  const V sa = table_point<V>(kSinPoints, point);
  const V ca = table_point<V>(kCosPoints, point);
  const V z = x * x;
  const V sx = x + x * z * (-1.0 / 6 + z * (1.0 / 120 + z * (-1.0 / 5040)));
  const V cm1 = z * (-0.5 + z * (1.0 / 24 + z * (-1.0 / 720 + z * (1.0 / 40320))));
  const V sv = sa + (sa * cm1 + ca * sx);
  const V cv = ca + (ca * cm1 - sa * sx);
  const I quarter = (t >> 4) & 3;
  const I swap = -(quarter & 1);  // all ones in the odd quarters, where sine and cosine trade places
  const I sb = (bits_of(sv) & ~swap) | (bits_of(cv) & swap);
  const I cb = (bits_of(cv) & ~swap) | (bits_of(sv) & swap);
  s = double_of<V>(sb ^ ((quarter & 2) << 62));        // negative in quarters 2 and 3
  c = double_of<V>(cb ^ (((quarter + 1) & 2) << 62));  // negative in quarters 1 and 2
}

// The uniform (w + 1)/2^32 in (0, 1] of the word w, exactly.
template <class V>
[[gnu::always_inline]] inline V word_uniform(const typename IntLanes<V>::type& w) {
  return (double_of<V>(w | 0x4330000000000000) - 0x1.ffffffffffffep51) * 0x1p-32;
}

// The Box-Muller pair of the words (w1, w2): r = sqrt(-2 ln u1) with u1 = (w1 + 1)/2^32, the angle
// 2·pi·w2/2^32; the sine variate r·sin and the cosine variate r·cos.
template <class V>
[[gnu::always_inline]] inline void box_muller_words(const typename IntLanes<V>::type& w1,
                                                    const typename IntLanes<V>::type& w2, V& sine, V& cosine) {
  const V y = -2.0 * fast_log(word_uniform<V>(w1));
  V r;
  if constexpr (sizeof(V) == sizeof(double)) {
    r = __builtin_sqrt(y);
  } else {
    r = sqrt_lanes(y);
  }
  V s, c;
  sin_cos_turns<V>(w2, s, c);
  sine = r * s;
  cosine = r * c;
}

// The pairs of the words of eight lanes, W1[0..7] and W2[0..7] (one to a 64-bit integer, as
// philox_lanes leaves them), into SINE[0..7] and COSINE[0..7], in vectors V of eight lanes or four
// at a time: four where the processor's vectors hold four doubles (AVX2), whose code then never
// splits a vector of eight.
template <class V>
[[gnu::always_inline]] inline void box_muller_eight(const std::uint64_t* w1, const std::uint64_t* w2, double* sine,
                                                    double* cosine) {
  constexpr int W = sizeof(V) / sizeof(double);
  static_assert(W == 4 || W == 8);
  for (int h = 0; h < 8; h += W) {
    typename IntLanes<V>::type a, b;
    std::memcpy(&a, w1 + h, sizeof a);
    std::memcpy(&b, w2 + h, sizeof b);
    V s, c;
    box_muller_words<V>(a, b, s, c);
    std::memcpy(sine + h, &s, sizeof s);
    std::memcpy(cosine + h, &c, sizeof c);
  }
}

// The vectors for box_muller_eight: of four lanes where the processor's vectors hold four doubles
// (IN_HALVES), else of eight. clang keeps vectors of eight in pairs of registers whatever it does
// with them, so that its normals take longer in vectors of four: eight there always.
#ifdef __clang__
template <bool IN_HALVES>
using BoxMullerLanes = D8;
#else
template <bool IN_HALVES>
using BoxMullerLanes = std::conditional_t<IN_HALVES, D4, D8>;
#endif

// The normals of BLOCKS blocks of the words of eight lanes, as philox_lanes leaves them (word k of
// block b for lane j at WORDS[(4·b + k)·8 + j]): the pairs of words 0, 1 and of words 2, 3 of
// block b into the eight doubles at NORMAL(4·b), NORMAL(4·b + 1) and NORMAL(4·b + 2), NORMAL(4·b + 3),
// in the vectors BoxMullerLanes<IN_HALVES>.
template <bool IN_HALVES, class Normal>
[[gnu::always_inline]] inline void block_normals(const std::uint64_t* words, int blocks, const Normal& normal) {
  using V = BoxMullerLanes<IN_HALVES>;
  for (int b = 0; b < blocks; ++b) {
    const std::uint64_t* word = words + static_cast<std::size_t>(b) * 4 * 8;
    box_muller_eight<V>(word, word + 8, normal(4 * b), normal(4 * b + 1));
    box_muller_eight<V>(word + 2 * 8, word + 3 * 8, normal(4 * b + 2), normal(4 * b + 3));
  }
}

}  // namespace lanes
}  // namespace rsmc

#pragma GCC diagnostic pop
