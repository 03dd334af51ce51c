#pragma once

#include <cstdint>
#include <cstring>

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
// so that the bits are the same in every lane width, instruction set and build. The logarithm
// and the polynomials of the sine and cosine are the classic ones of fdlibm (within 1 ulp); the
// tests measure them against MPFR: the logarithm within 1 ulp, the sine and cosine within 2.
namespace lanes {

typedef double D8 __attribute__((vector_size(64)));
typedef std::int64_t I8 __attribute__((vector_size(64)));
typedef std::uint64_t U64x8 __attribute__((vector_size(64)));
typedef std::uint32_t U32x8 __attribute__((vector_size(32)));

// The integer lanes beside V and the 32-bit words that feed it.
template <class V>
struct Lanes;
template <>
struct Lanes<double> {
  using I = std::int64_t;
  using W = std::uint32_t;
  static I widen(W w) { return static_cast<I>(w); }
  static I widen_signed(W w) { return static_cast<std::int32_t>(w); }
};
template <>
struct Lanes<D8> {
  using I = I8;
  using W = U32x8;
  [[gnu::always_inline]] static I widen(const W& w) { return reinterpret_cast<I>(__builtin_convertvector(w, U64x8)); }
  [[gnu::always_inline]] static I widen_signed(const W& w) {
    typedef std::int32_t S32x8 __attribute__((vector_size(32)));
    return __builtin_convertvector(reinterpret_cast<S32x8>(w), I8);
  }
};

template <class V>
[[gnu::always_inline]] inline typename Lanes<V>::I bits(const V& v) {
  typename Lanes<V>::I i;
  std::memcpy(&i, &v, sizeof v);
  return i;
}
template <class V>
[[gnu::always_inline]] inline V from_bits(const typename Lanes<V>::I& i) {
  V v;
  std::memcpy(&v, &i, sizeof v);
  return v;
}

// A whole number |i| < 2^51 as a double, exactly: 1.5·2^52 + i has i in its low bits.
template <class V>
[[gnu::always_inline]] inline V exact_double(const typename Lanes<V>::I& i) {
  return from_bits<V>(i + 0x4338000000000000) - 0x1.8p52;
}

// ln u for a positive normal u: u = 2^k·m with m in [sqrt(1/2), sqrt(2)), f = m - 1 exact, then
// fdlibm's ln(1 + f) from s = f/(2 + f) and a polynomial in s^2.
template <class V>
[[gnu::always_inline]] inline V fast_log(const V& u) {
  using I = typename Lanes<V>::I;
  const I t = bits(u) + (0x3ff0000000000000 - 0x3fe6a09e00000000);
  const V k = exact_double<V>((t >> 52) - 0x3ff);
  const V m = from_bits<V>((t & 0x000fffffffffffff) + 0x3fe6a09e00000000);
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

// sin x and cos x for |x| <= pi/4: fdlibm's kernels.
template <class V>
[[gnu::always_inline]] inline void sin_cos_reduced(const V& x, V& s, V& c) {
  const V z = x * x;
  const V v = z * x;
  const V rs = 8.33333333332248946124e-03 +
               z * (-1.98412698298579493134e-04 +
                    z * (2.75573137070700676789e-06 + z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)));
  s = x + v * (-1.66666666666666324348e-01 + z * rs);
  const V w = z * z;
  const V rc = z * (4.16666666666666019037e-02 + z * (-1.38888888888741095749e-03 + z * 2.48015872894767294178e-05)) +
               w * w * (-2.75573143513906633035e-07 + z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11));
  const V hz = 0.5 * z;
  const V one_minus = 1.0 - hz;
  c = one_minus + (((1.0 - one_minus) - hz) + z * rc);
}

// sin and cos of the angle 2·pi·w/2^32: the nearest quarter turn q is taken off exactly in the
// integers, the rest x in [-pi/4, pi/4) rounded once, and the quarter's symmetries applied.
template <class V>
[[gnu::always_inline]] inline void sin_cos_turns(const typename Lanes<V>::W& w, V& s, V& c) {
  using I = typename Lanes<V>::I;
  using W = typename Lanes<V>::W;
  const W q = (w + (1u << 29)) >> 30;
  const V x = exact_double<V>(Lanes<V>::widen_signed(w - (q << 30))) * 0x1.921fb54442d18p-30;
  V sx, cx;
  sin_cos_reduced(x, sx, cx);
  const I quarter = Lanes<V>::widen(q & 3u);
  const I swap = -(quarter & 1);  // all ones in the odd quarters, where sine and cosine trade places
  const I sb = (bits(sx) & ~swap) | (bits(cx) & swap);
  const I cb = (bits(cx) & ~swap) | (bits(sx) & swap);
  s = from_bits<V>(sb ^ ((quarter & 2) << 62));        // negative in quarters 2 and 3
  c = from_bits<V>(cb ^ (((quarter + 1) & 2) << 62));  // negative in quarters 1 and 2
}

// The uniform (w + 1)/2^32 in (0, 1], exactly.
template <class V>
[[gnu::always_inline]] inline V word_uniform(const typename Lanes<V>::W& w) {
  return (from_bits<V>(Lanes<V>::widen(w) | 0x4330000000000000) - 0x1.ffffffffffffep51) * 0x1p-32;
}

// The Box-Muller pair of the words (w1, w2): r = sqrt(-2 ln u1) with u1 = (w1 + 1)/2^32, the angle
// 2·pi·w2/2^32; the sine variate r·sin and the cosine variate r·cos.
template <class V>
[[gnu::always_inline]] inline void box_muller_words(const typename Lanes<V>::W& w1, const typename Lanes<V>::W& w2,
                                                    V& sine, V& cosine) {
  const V y = -2.0 * fast_log(word_uniform<V>(w1));
  V r;
  if constexpr (sizeof(V) == sizeof(double)) {
    r = __builtin_sqrt(y);
  } else {
    for (int j = 0; j < 8; ++j) r[j] = __builtin_sqrt(y[j]);
  }
  V s, c;
  sin_cos_turns<V>(w2, s, c);
  sine = r * s;
  cosine = r * c;
}

}  // namespace lanes
}  // namespace rsmc

#pragma GCC diagnostic pop
