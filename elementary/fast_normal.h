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
// cosine kept, formed in single precision and widened to double (box_muller_words). Beside them
// the double-precision logarithm of the engine's switching times (fast_log). The same code serves
// one number and a vector of lanes, which take each operation as one number would, so that the
// bits are the same in every lane width, instruction set and build. The tests measure the routines
// against MPFR.
namespace lanes {

typedef double D8 __attribute__((vector_size(64)));
typedef double D4 __attribute__((vector_size(32)));
// The integer lanes beside D8.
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

// The single-precision lanes of the normals: sixteen floats (AVX-512), eight (AVX2) or four, and
// the 32-bit integers beside them.
typedef float F16 __attribute__((vector_size(64)));
typedef float F8 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));

template <class F>
struct WordLanes {
  typedef std::int32_t I __attribute__((vector_size(sizeof(F))));
  typedef std::uint32_t U __attribute__((vector_size(sizeof(F))));
};
template <>
struct WordLanes<float> {
  using I = std::int32_t;
  using U = std::uint32_t;
};

// Each lane of the signed integers I as a float, rounded to nearest (exact below 2^24).
template <class F>
[[gnu::always_inline]] inline F float_of(const typename WordLanes<F>::I& i) {
  if constexpr (std::is_same_v<F, float>) {
    return static_cast<float>(i);
  } else {
    return __builtin_convertvector(i, F);
  }
}

// The doubles beside the lanes of F: double, or a vector of as many doubles.
template <class F>
struct DoubleLanes {
  typedef double type __attribute__((vector_size(2 * sizeof(F))));
};
template <>
struct DoubleLanes<float> {
  using type = double;
};

// Each lane of the signed integers I as a double, exactly; each lane of doubles as a float, rounded
// to nearest.
template <class F>
[[gnu::always_inline]] inline typename DoubleLanes<F>::type double_of_int(const typename WordLanes<F>::I& i) {
  if constexpr (std::is_same_v<F, float>) {
    return static_cast<double>(i);
  } else {
    return __builtin_convertvector(i, typename DoubleLanes<F>::type);
  }
}

template <class F>
[[gnu::always_inline]] inline F double_to_float(const typename DoubleLanes<F>::type& d) {
  if constexpr (std::is_same_v<F, float>) {
    return static_cast<float>(d);
  } else {
    return __builtin_convertvector(d, F);
  }
}

// All ones in the lanes where C holds, from a comparison of vectors or of one lane.
template <class U, class C>
[[gnu::always_inline]] inline U lanes_where(const C& c) {
  if constexpr (std::is_same_v<C, bool>) {
    return c ? ~U{0} : U{0};
  } else {
    return U(c);
  }
}

// ln u of the uniform u = (w + 1)/2^32 in (0, 1] of the word w, in single precision: u = 2^k·m
// with m in [sqrt(1/2), sqrt(2)), k found from u rounded to a float, then f = m - 1 =
// ((w + 1)·2^-k - 2^32)/2^32 formed in the integers (the shifted word wraps to it) and rounded once,
// so that ln u keeps its relative precision everywhere, down to its smallest nonzero size 2^-32
// near u = 1; then fdlibm's single-precision ln(1 + f) from s = f/(2 + f) and a polynomial in s^2.
template <class F>
[[gnu::always_inline]] inline F log_of_word(const typename WordLanes<F>::U& w) {
  using U = typename WordLanes<F>::U;
  using I = typename WordLanes<F>::I;
  // (w + 1)/2^32 rounded once: the top 24 bits and the rest with the 1, each exact.
  const F u = (float_of<F>(I(w >> 8)) + float_of<F>(I(w & 255) + 1) * 0x1p-8f) * 0x1p-24f;
  const U e = 127 - ((__builtin_bit_cast(U, u) + (0x3f800000 - 0x3f3504f3)) >> 23);  // -k, 0 .. 32
  const F k = float_of<F>(0 - I(e));
  // Shifted in two steps of at most 16: a shift by 32 (of the word 0) is undefined.
  const F f = float_of<F>(I(((w + 1) << (e >> 1)) << (e - (e >> 1)))) * 0x1p-32f;
  const F hfsq = 0.5f * f * f;
  const F s = f / (2.0f + f);
  const F z = s * s;
  const F v = z * z;
  const F t1 = v * (0x1.999c26p-2f + v * 0x1.f13c4cp-3f);
  const F t2 = z * (0x1.555554p-1f + v * 0x1.23d3dcp-2f);
  const F R = t2 + t1;
  // ln 2 in two parts, the first of 17 bits, whose product with k (|k| <= 32) is exact.
  return k * 0x1.62e3p-1f - ((hfsq - (s * (hfsq + R) + k * 0x1.2fefa2p-17f)) - f);
}

// The angle 2·pi·r/2^32 of the integers R (|r| <= 2^29) as floats: r·2·pi/2^32 in double precision
// rounded once. GCC 12 builds the whole conversion of a vector, with doubles of twice its size,
// in the processor's vectors from a loop over its lanes, where a conversion of the vector would
// go through memory; clang from the conversion, where it would take the loop's lanes one by one.
template <class F>
[[gnu::always_inline]] inline F turn_part(const typename WordLanes<F>::I& r) {
  constexpr double kTurn = 0x1.921fb54442d18p-30;
#ifdef __clang__
  return double_to_float<F>(double_of_int<F>(r) * kTurn);
#else
  if constexpr (std::is_same_v<F, float>) {
    return static_cast<float>(static_cast<double>(r) * kTurn);
  } else {
    F x;
    for (int j = 0; j < static_cast<int>(sizeof(F) / sizeof(float)); ++j)
      x[j] = static_cast<float>(static_cast<double>(r[j]) * kTurn);
    return x;
  }
#endif
}

// sin and cos of the angle 2·pi·w/2^32. The nearest quarter turn q·pi/2 is taken off exactly in
// the integers, the rest x in [-pi/4, pi/4] formed in double precision (the integer of up to 30
// bits and the product exact or nearly) and rounded once to a float; then
// the Taylor polynomials of sin x (to x^9) and cos x (to x^10), whose next terms lie below 2^-28
// of the result, and the quarter's symmetries.
template <class F>
[[gnu::always_inline]] inline void sin_cos_of_word(const typename WordLanes<F>::U& w, F& s, F& c) {
  using U = typename WordLanes<F>::U;
  using I = typename WordLanes<F>::I;
  const U q = (w + (1u << 29)) >> 30;  // 4 for a full turn wraps to 0
  const F x = turn_part<F>(I(w - (q << 30)));
  const F z = x * x;
  const F sx = x + x * z * (-1.0f / 6 + z * (1.0f / 120 + z * (-1.0f / 5040 + z * (1.0f / 362880))));
  const F cx = 1.0f + z * (-0.5f + z * (1.0f / 24 + z * (-1.0f / 720 + z * (1.0f / 40320 + z * (-1.0f / 3628800)))));
  const U swap = lanes_where<U>((q & 1) != 0);  // in the odd quarters sine and cosine trade places
  const U sb = (__builtin_bit_cast(U, sx) & ~swap) | (__builtin_bit_cast(U, cx) & swap);
  const U cb = (__builtin_bit_cast(U, cx) & ~swap) | (__builtin_bit_cast(U, sx) & swap);
  s = __builtin_bit_cast(F, sb ^ ((q & 2) << 30));        // negative in quarters 2 and 3
  c = __builtin_bit_cast(F, cb ^ (((q + 1) & 2) << 30));  // negative in quarters 1 and 2
}

// The Box-Muller pair of the words (w1, w2) in single precision: r = sqrt(-2 ln u1) with
// u1 = (w1 + 1)/2^32, the angle 2·pi·w2/2^32; the sine variate r·sin and the cosine variate r·cos.
// F is float or a vector of floats, whose lanes take each operation as a float would (additions,
// subtractions, multiplications, one division and one square root, each correctly rounded, and
// integer operations on the bits and exact conversions), so that the bits are the same in every
// lane width, instruction set and build.
template <class F>
[[gnu::always_inline]] inline void box_muller_words(const typename WordLanes<F>::U& w1,
                                                    const typename WordLanes<F>::U& w2, F& sine, F& cosine) {
  const F y = -2.0f * log_of_word<F>(w1);
  F r;
  if constexpr (std::is_same_v<F, float>) {
    r = __builtin_sqrtf(y);
  } else {
    r = sqrt_lanes(y);
  }
  F s, c;
  sin_cos_of_word<F>(w2, s, c);
  sine = r * s;
  cosine = r * c;
}

// The fast engine's normals from the words W1 and W2: the pair in single precision, each variate
// then widened to double, exactly.
inline void normal_pair(std::uint32_t w1, std::uint32_t w2, double& sine, double& cosine) {
  float s, c;
  box_muller_words<float>(w1, w2, s, c);
  sine = s;
  cosine = c;
}

// The words of the lanes of F from 64-bit integers (one word in the low half of each): the first
// half of the lanes from A, the second from B.
template <class F>
[[gnu::always_inline]] inline typename WordLanes<F>::U low_words(const std::uint64_t* a, const std::uint64_t* b) {
  using U = typename WordLanes<F>::U;
  U x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  constexpr int W = sizeof(F) / sizeof(float);
  if constexpr (W == 16) {
    return __builtin_shufflevector(x, y, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  } else if constexpr (W == 8) {
    return __builtin_shufflevector(x, y, 0, 2, 4, 6, 8, 10, 12, 14);
  } else {
    static_assert(W == 4, "the normals come in lanes of sixteen floats, eight or four");
    return __builtin_shufflevector(x, y, 0, 2, 4, 6);
  }
}

// The lanes of V widened to doubles: the first eight at LO, the rest (of sixteen) at HI. A loop
// over the lanes or the conversion of the vector, as in turn_part.
template <class F>
[[gnu::always_inline]] inline void store_widened(const F& v, double* lo, double* hi) {
  constexpr int W = sizeof(F) / sizeof(float);
#ifdef __clang__
  if constexpr (W == 16) {
    const D8 a = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7), D8);
    const D8 b = __builtin_convertvector(__builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15), D8);
    std::memcpy(lo, &a, sizeof a);
    std::memcpy(hi, &b, sizeof b);
  } else {
    const typename DoubleLanes<F>::type a = __builtin_convertvector(v, typename DoubleLanes<F>::type);
    std::memcpy(lo, &a, sizeof a);
  }
#else
  for (int j = 0; j < W && j < 8; ++j) lo[j] = v[j];
  for (int j = 8; j < W; ++j) hi[j - 8] = v[j];
#endif
}

// The normals of two sets of eight lanes of words (one to a 64-bit integer, as philox_lanes leaves
// them): the pairs of W1A[0..7], W2A[0..7] into SA[0..7], CA[0..7] and of W1B, W2B into SB, CB, in
// vectors F of sixteen floats, eight or four at a time.
template <class F>
[[gnu::always_inline]] inline void box_muller_sixteen(const std::uint64_t* w1a, const std::uint64_t* w2a,
                                                      const std::uint64_t* w1b, const std::uint64_t* w2b, double* sa,
                                                      double* ca, double* sb, double* cb) {
  constexpr int W = sizeof(F) / sizeof(float);
  if constexpr (W == 16) {
    F s, c;
    box_muller_words<F>(low_words<F>(w1a, w1b), low_words<F>(w2a, w2b), s, c);
    store_widened(s, sa, sb);
    store_widened(c, ca, cb);
  } else {
    const std::uint64_t* w1[2] = {w1a, w1b};
    const std::uint64_t* w2[2] = {w2a, w2b};
    double* sine[2] = {sa, sb};
    double* cosine[2] = {ca, cb};
    for (int g = 0; g < 2; ++g)
      for (int h = 0; h < 8; h += W) {
        F s, c;
        box_muller_words<F>(low_words<F>(w1[g] + h, w1[g] + h + W / 2), low_words<F>(w2[g] + h, w2[g] + h + W / 2), s,
                            c);
        store_widened(s, sine[g] + h, nullptr);
        store_widened(c, cosine[g] + h, nullptr);
      }
  }
}

// The vectors for box_muller_sixteen: of eight floats where the processor's vectors hold eight
// (IN_HALVES: AVX2), else of sixteen. clang keeps sixteen in pairs of registers, in which its
// AVX2 form runs a few per cent faster than in eight: sixteen there always.
#ifdef __clang__
template <bool IN_HALVES>
using BoxMullerLanes = F16;
#else
template <bool IN_HALVES>
using BoxMullerLanes = std::conditional_t<IN_HALVES, F8, F16>;
#endif

// The normals of BLOCKS blocks of the words of eight lanes, as philox_lanes leaves them (word k of
// block b for lane j at WORDS[(4·b + k)·8 + j]): the pairs of words 0, 1 and of words 2, 3 of
// block b into the eight doubles at NORMAL(4·b), NORMAL(4·b + 1) and NORMAL(4·b + 2), NORMAL(4·b + 3),
// in the vectors BoxMullerLanes<IN_HALVES>.
template <bool IN_HALVES, class Normal>
[[gnu::always_inline]] inline void block_normals(const std::uint64_t* words, int blocks, const Normal& normal) {
  using F = BoxMullerLanes<IN_HALVES>;
  for (int b = 0; b < blocks; ++b) {
    const std::uint64_t* word = words + static_cast<std::size_t>(b) * 4 * 8;
    box_muller_sixteen<F>(word, word + 8, word + 2 * 8, word + 3 * 8, normal(4 * b), normal(4 * b + 1),
                          normal(4 * b + 2), normal(4 * b + 3));
  }
}

}  // namespace lanes
}  // namespace rsmc

#pragma GCC diagnostic pop
