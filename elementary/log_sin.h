#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "elementary/lane_bits.h"
#include "elementary/log_sin_tables.h"

// Every product and sum below rounds on its own: a fused multiply-add would change the bits.
#ifdef __clang__
#pragma STDC FP_CONTRACT OFF
#endif

namespace rsmc {

// The noise's natural logarithm on (0, 1] and sine on [0, 6.2832], the same bits in every lane
// width and on every machine: only additions, subtractions and multiplications, each rounded to
// nearest, and integer operations on the bits, without a branch. Both are within a hair of the
// correctly rounded result (the tests hold them to 0.501 ulp against MPFR). V is double, or a
// vector of doubles whose lanes each take the same operations.
//
// log u: u = 2^k·m with m in [sqrt(1/2), sqrt(2)), a cell of m by its leading bits, whose invc (26
// bits) makes t = m·invc - 1 exact as a sum of two doubles; then
//   log u = k·ln 2 - log(invc) + t - t^2/2 + t^3·P(t),
// the leading terms added as sums of two doubles, so that the last rounding decides alone.
// sin x: q = round(x·2/pi), r = x - q·pi/2 in four parts of pi/2 as a sum of two doubles; with a
// table point a = i/64 nearest |r| and t = |r| - a,
//   f(a + t) = f(a) + g(a)·t + f(a)·(cos t - 1) + g(a)·(sin t - t),
// where f is sin or cos by the parity of q and g its derivative, g(a)·t exact in two products,
// the sign by q and the sign of r.

namespace elementary {

template <class V>
inline constexpr int kLanes = sizeof(V) / sizeof(double);

template <class V>
[[gnu::always_inline]] inline V splat(double x) {
  if constexpr (std::is_same_v<V, double>) {
    return x;
  } else {
    V v;
    for (int j = 0; j < kLanes<V>; ++j) v[j] = x;
    return v;
  }
}

// The four fields of the table rows at byte offsets OFFSET[0..W-1] from ROWS, lane by lane: each
// lane's row loaded as one vector of four and the rows transposed, where a load per field and
// lane would cost far more (the same values either way).
template <class V, class Row>
[[gnu::always_inline]] inline void rows_at(const Row* rows, const std::int64_t* offset, V (&field)[4]) {
  static_assert(sizeof(Row) == 4 * sizeof(double));
  constexpr int W = kLanes<V>;
  static_assert(W == 4 || W == 8, "the transpose is written for four and eight lanes");
  typedef double Four __attribute__((vector_size(4 * sizeof(double))));
  if constexpr (W == 4) {
    // Each row loaded straight into a register: GCC 12 copies an array of rows through the
    // stack in halves, which the loads of whole rows then wait for.
    const auto row = [&](int j) __attribute__((always_inline)) {
      Four f;
      std::memcpy(&f, reinterpret_cast<const char*>(rows) + offset[j], sizeof f);
      return f;
    };
    const Four r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    // Fields 0, 1 of rows 0, 1 and of rows 2, 3 side by side (and 2, 3), then the halves swapped.
    const Four a = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
    const Four b = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
    const Four c = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
    const Four d = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
    field[0] = __builtin_shufflevector(a, c, 0, 1, 4, 5);
    field[1] = __builtin_shufflevector(b, d, 0, 1, 4, 5);
    field[2] = __builtin_shufflevector(a, c, 2, 3, 6, 7);
    field[3] = __builtin_shufflevector(b, d, 2, 3, 6, 7);
  } else {
    Four r[W];
    for (int j = 0; j < W; ++j) std::memcpy(&r[j], reinterpret_cast<const char*>(rows) + offset[j], sizeof(Four));
    // Rows side by side in pairs, then fields 0, 1 and 2, 3 of four rows, then of all eight.
    V p[4], q[4];
    for (int j = 0; j < 4; ++j) p[j] = __builtin_shufflevector(r[2 * j], r[2 * j + 1], 0, 1, 2, 3, 4, 5, 6, 7);
    for (int j = 0; j < 2; ++j) {
      q[2 * j] = __builtin_shufflevector(p[2 * j], p[2 * j + 1], 0, 4, 8, 12, 1, 5, 9, 13);
      q[2 * j + 1] = __builtin_shufflevector(p[2 * j], p[2 * j + 1], 2, 6, 10, 14, 3, 7, 11, 15);
    }
    field[0] = __builtin_shufflevector(q[0], q[2], 0, 1, 2, 3, 8, 9, 10, 11);
    field[1] = __builtin_shufflevector(q[0], q[2], 4, 5, 6, 7, 12, 13, 14, 15);
    field[2] = __builtin_shufflevector(q[1], q[3], 0, 1, 2, 3, 8, 9, 10, 11);
    field[3] = __builtin_shufflevector(q[1], q[3], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// The byte offsets of the table rows at INDEX, lane by lane.
template <class V, class Row>
[[gnu::always_inline]] inline typename IntLanes<V>::type row_offsets(const typename IntLanes<V>::type& index) {
  return index * static_cast<std::int64_t>(sizeof(Row));
}

// The four fields of the table rows at INDEX, lane by lane (rows_at). The rows' byte offsets are
// stored once and read back lane by lane, which takes less than moving each lane from the vector
// to an integer register (the empty asm keeps the compiler from turning the one into the other).
template <class V, class Row>
[[gnu::always_inline]] inline void lookup(const Row* rows, const typename IntLanes<V>::type& index, V (&field)[4]) {
  if constexpr (std::is_same_v<V, double>) {
    static_assert(sizeof(Row) == 4 * sizeof(double));
    std::memcpy(field, &rows[index], sizeof field);
  } else {
    alignas(64) std::int64_t offset[kLanes<V>];
    const typename IntLanes<V>::type bytes = row_offsets<V, Row>(index);
    std::memcpy(offset, &bytes, sizeof offset);
    asm("" : "+m"(offset));
    rows_at(rows, offset, field);
  }
}

// a·b + c (with SUBTRACT, a·b - c) where the product a·b is exact, so that the one rounding of a
// fused multiply-add and the two of a product and a sum give the same bits, signed zeros
// included: with FUSED, as one fused multiply-add, which the caller's processor must have
// (vectors of four or eight doubles); or as written.
template <bool Fused, bool Subtract = false, class V>
[[gnu::always_inline]] inline V exact_mul_add(const V& a, const V& b, const V& c) {
  if constexpr (!Fused) {
    if constexpr (Subtract) return a * b - c;
    return a * b + c;
  } else {
    static_assert(kLanes<V> == 4 || kLanes<V> == 8, "fused multiply-adds for vectors of four and eight doubles");
#ifdef __clang__
    {
      // Contracted in the routines built for FMA, into which this is inlined: contracted or not,
      // merged with another product of a and b or not, the exact product gives the same sum.
#pragma clang fp contract(fast)
      if constexpr (Subtract) return a * b - c;
      return a * b + c;
    }
#else
    // In assembly: GCC inlines the intrinsic only into routines built for FMA themselves, and
    // these kernels are built for every processor.
    V r = c;
    if constexpr (kLanes<V> == 4 && Subtract)
      asm("vfmsub231pd %2, %1, %0" : "+x"(r) : "x"(a), "x"(b));
    else if constexpr (kLanes<V> == 4)
      asm("vfmadd231pd %2, %1, %0" : "+x"(r) : "x"(a), "x"(b));
    else if constexpr (Subtract)
      asm("vfmsub231pd %2, %1, %0" : "+v"(r) : "v"(a), "v"(b));
    else
      asm("vfmadd231pd %2, %1, %0" : "+v"(r) : "v"(a), "v"(b));
    return r;
#endif
  }
}

// a·b - c likewise.
template <bool Fused, class V>
[[gnu::always_inline]] inline V exact_mul_sub(const V& a, const V& b, const V& c) {
  return exact_mul_add<Fused, true>(a, b, c);
}

// t·t - sq exactly, sq the rounded square of t: with FUSED one fused multiply-add (the exact
// error is a double, so its one rounding leaves it as it is); else Dekker's product of Veltkamp's
// halves, each of whose operations is exact for the t of the logarithm (|t| < 2^-7, far from
// underflow), so that both give the same bits.
template <bool Fused, class V>
[[gnu::always_inline]] inline V square_error(const V& t, const V& sq);

// s + e = a + b exactly, s the rounded sum (Knuth's two-sum: no condition on the magnitudes).
template <class V>
[[gnu::always_inline]] inline void two_sum(const V& a, const V& b, V& s, V& e) {
  s = a + b;
  const V bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

// The same when a's exponent is at least b's, or a is 0 (Dekker's fast two-sum): the same s and
// the same exact e, in half the operations.
template <class V>
[[gnu::always_inline]] inline void fast_two_sum(const V& a, const V& b, V& s, V& e) {
  s = a + b;
  e = b - (s - a);
}

// h + l = x with h of 26 significant bits and l of 27 (Veltkamp's split): a product of two such
// heads, or of a head and a tail, is exact.
template <class V>
[[gnu::always_inline]] inline void split(const V& x, V& h, V& l) {
  const V c = splat<V>(134217729.0) * x;  // 2^27 + 1
  h = c - (c - x);
  l = x - h;
}

template <bool Fused, class V>
[[gnu::always_inline]] inline V square_error(const V& t, const V& sq) {
  if constexpr (Fused) {
#ifdef __clang__
    // Fused by definition: contracted, clang merges t·t with the rounded square beside it and
    // takes the difference as zero. Lane by lane, which it makes one vector instruction of.
    V r;
    for (int j = 0; j < kLanes<V>; ++j) r[j] = __builtin_fma(t[j], t[j], -sq[j]);
    return r;
#else
    return exact_mul_sub<true>(t, t, sq);
#endif
  } else {
    V th, tl;
    split(t, th, tl);
    return ((th * th - sq) + splat<V>(2.0) * (th * tl)) + tl * tl;
  }
}

// x >> n, the bits shifted in zeros, lane by lane.
template <class I>
[[gnu::always_inline]] inline I shift_right_logical(const I& x, int n) {
  if constexpr (std::is_same_v<I, std::int64_t>) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(x) >> n);
  } else {
    typedef std::uint64_t U __attribute__((vector_size(sizeof(I))));
    return reinterpret_cast<I>(reinterpret_cast<U>(x) >> n);
  }
}

// round(y) for 0 <= y < 2^51, to nearest, ties to even, as a double and in the low bits of an
// integer: added to 1.5·2^52, y's fraction is rounded away.
template <class V>
[[gnu::always_inline]] inline V round_small(const V& y, typename IntLanes<V>::type& n) {
  const V shifted = y + splat<V>(0x1.8p52);
  n = bits_of(shifted) & 0xFFFFFFFF;
  return shifted - splat<V>(0x1.8p52);
}

}  // namespace elementary

// Each kernel in two halves: the first finds the table row of its argument and loads it, the
// second works out the result from it. A loop over many arguments may take the first half of the
// next ones before the second half of these: the same operations, so the same bits, but the
// loads need not wait behind the arithmetic.

// u's place for the logarithm: u = 2^k·m, and the row of m's cell.
template <class V>
struct LogRow {
  V m, kd;                  // m, and k as a double
  V invc, log_hi, log_lo;  // the cell's fields
};

// u's place without its cell's fields: m and k as a double.
template <class V>
struct LogPlace {
  V m, kd;
};

// ln u for u in (0, 1], u normal (the uniforms of the generator are at least 2^-128): the place,
// into M, KD and CELL (given by reference, which leaves GCC fewer copies than a returned place).
template <class V>
[[gnu::always_inline]] inline void log_place(const V& u, V& m, V& kd, typename IntLanes<V>::type& cell) {
  namespace e = elementary;
  namespace T = elementary_tables;
  using I = typename IntLanes<V>::type;
  const I bits = bits_of(u);
  // k, the exponent of u relative to m's, in the top 12 bits (as a signed number), m's bits below.
  const I from_offset = bits - static_cast<std::int64_t>(T::kLogOffset);
  cell = e::shift_right_logical(from_offset, 52 - T::kLogBits) & ((1 << T::kLogBits) - 1);
  m = double_of<V>(bits - (from_offset & ~((std::int64_t{1} << 52) - 1)));  // bits - k·2^52
  // k as a double: k + 2^11 (the top 12 bits with their sign bit flipped) in the low bits of
  // 1.5·2^52, which has none there; the shifts that vectors of AVX2 have are logical.
  kd = double_of<V>(I(e::shift_right_logical(from_offset, 52) ^ static_cast<std::int64_t>(0x4338000000000800))) -
       e::splat<V>(0x1.8p52 + 0x1p11);
}

// ln u for u in (0, 1], u normal: the row.
template <class V>
[[gnu::always_inline]] inline LogRow<V> log_row(const V& u) {
  LogRow<V> r;
  typename IntLanes<V>::type cell;
  log_place(u, r.m, r.kd, cell);
  V row[4];
  elementary::lookup(elementary_tables::kLogCells, cell, row);
  r.invc = row[0], r.log_hi = row[1], r.log_lo = row[2];
  return r;
}

// ln u from u's row. With FUSED, the exact products and their sums fused (exact_mul_add): the same
// bits in fewer operations. SHORT_CHAIN evaluates the polynomial P in pairs of terms (Estrin's
// scheme), half the chain of dependent operations of Horner's for a scalar call that waits on its
// result; other bits than the noise's in rare cases, as accurate.
template <class V, bool Fused = false, bool SHORT_CHAIN = false>
[[gnu::always_inline]] inline V log_from_row(const LogRow<V>& c) {
  namespace e = elementary;
  namespace T = elementary_tables;
  const auto& [m, kd, invc, log_hi, log_lo] = c;

  // t = m·invc - 1 = t1 + t2 exactly: m = mh + ml with mh m's leading 27 bits and ml the rest (26
  // bits at most), so both products with the 26-bit invc are exact, and mh·invc lies within 2^-6
  // of 1, so subtracting 1 is exact. Only their exact sum enters t and t_lo: any such split of m
  // gives the same bits.
  const V mh = double_of<V>(bits_of(m) & ~((std::int64_t{1} << 26) - 1));
  const V ml = m - mh;
  const V t1 = e::exact_mul_add<Fused>(mh, invc, e::splat<V>(-1.0));
  const V t2 = ml * invc;
  V t, t_lo;
  e::two_sum(t1, t2, t, t_lo);

  // t^2 = sq + sq_lo exactly.
  const V sq = t * t;
  const V sq_lo = e::square_error<Fused>(t, sq);

  // Each sum's first term outweighs the second (the fast two-sum's condition): k·ln 2 is 0 or at
  // least ln 2 against |log_hi| < 0.35; head is 0 or, in the cells next to 1's, still at least
  // |t| (scripts/elementary-tables checks it); s1 is t or at least 0.04·|t| against t^2/2.
  // k·ln 2's head is exact (k has 8 bits, kLn2Hi 42), and so is -t^2/2: fused, each product and
  // the sums that take it round once, as they do apart.
  V head, head_err, s1, e1, s2, e2;
  if constexpr (Fused) {
    head = e::exact_mul_add<true>(kd, e::splat<V>(T::kLn2Hi), log_hi);
    head_err = log_hi - e::exact_mul_add<true>(kd, e::splat<V>(-T::kLn2Hi), head);
  } else {
    e::fast_two_sum(kd * e::splat<V>(T::kLn2Hi), log_hi, head, head_err);
  }
  e::fast_two_sum(head, t, s1, e1);
  if constexpr (Fused) {
    s2 = e::exact_mul_add<true>(e::splat<V>(-0.5), sq, s1);
    e2 = e::exact_mul_sub<true>(e::splat<V>(-0.5), sq, V(s2 - s1));
  } else {
    e::fast_two_sum(s1, e::splat<V>(-0.5) * sq, s2, e2);
  }

  // log1p(t) - t + t^2/2 to t^9: |t| < 2^-7, so the first term left out is below 2^-62·|t|.
  V P;
  if constexpr (SHORT_CHAIN) {
    const V a0 = e::splat<V>(1.0 / 3) + t * e::splat<V>(-1.0 / 4), a1 = e::splat<V>(1.0 / 5) + t * e::splat<V>(-1.0 / 6);
    const V a2 = e::splat<V>(1.0 / 7) + t * e::splat<V>(-1.0 / 8);
    P = (a0 + sq * a1) + (sq * sq) * (a2 + sq * e::splat<V>(1.0 / 9));
  } else {
    P = e::splat<V>(1.0 / 3) +
        t * (e::splat<V>(-1.0 / 4) +
             t * (e::splat<V>(1.0 / 5) +
                  t * (e::splat<V>(-1.0 / 6) +
                       t * (e::splat<V>(1.0 / 7) + t * (e::splat<V>(-1.0 / 8) + t * e::splat<V>(1.0 / 9))))));
  }
  const V p = t * sq * P;
  const V tail = ((((e1 + e2) + head_err) + (kd * e::splat<V>(T::kLn2Lo) + log_lo)) +
                  e::exact_mul_add<Fused>(e::splat<V>(-0.5), sq_lo, V(t_lo - t * t_lo))) +
                 p;
  return s2 + tail;
}

// ln u for u in (0, 1], u normal.
template <class V, bool SHORT_CHAIN = false>
[[gnu::always_inline]] inline V log_kernel(const V& u) {
  return log_from_row<V, false, SHORT_CHAIN>(log_row(u));
}

// x's place for the sine: |r| = a_hi + a_lo, its nearest table point id/kSinStep, the sign to
// give the result, and the row of the table point.
template <class V>
struct SinRow {
  V a_hi, a_lo, id;
  typename IntLanes<V>::type flip;
  V f_hi, f_lo, g_26, g_rest;  // the row's fields
};

// x's place without its table point's fields.
template <class V>
struct SinPlace {
  V a_hi, a_lo, id;
  typename IntLanes<V>::type flip;
};

// The place of x = q·pi/2 + r_hi + r_lo, |r_hi| <= pi/4 + 2^-40 and |r_lo| <= ulp(r_hi): the
// fields of P and the row of the table point, as sin_place gives them (sin x; cos x for q + 1).
template <class V, bool Fused = false, class Place>
[[gnu::always_inline]] inline void sin_place_reduced(const V& r_hi, const V& r_lo, const typename IntLanes<V>::type& q,
                                                     Place& p, typename IntLanes<V>::type& row) {
  namespace e = elementary;
  namespace T = elementary_tables;
  using I = typename IntLanes<V>::type;
  // |r|, and whether the result changes sign: sin(-r) = -sin r, cos(-r) = cos r; quadrants 2, 3.
  constexpr std::int64_t kSign = std::int64_t{1} << 63;
  const I r_sign = bits_of(r_hi) & kSign;
  p.a_hi = double_of<V>(bits_of(r_hi) ^ r_sign);
  p.a_lo = double_of<V>(bits_of(r_lo) ^ r_sign);
  const I parity = q & 1;
  // Bit 1 of q, and where q is even the sign of r: both in the sign bit.
  p.flip = ((q << 62) & kSign) ^ (r_sign & ~(q << 63));

  I i;
  if constexpr (Fused) {
    const V shifted = e::exact_mul_add<true>(p.a_hi, e::splat<V>(T::kSinStep), e::splat<V>(0x1.8p52));
    i = bits_of(shifted) & 0xFFFFFFFF;
    p.id = shifted - e::splat<V>(0x1.8p52);
  } else {
    p.id = e::round_small(p.a_hi * e::splat<V>(T::kSinStep), i);
  }
  row = i + i + parity;
}

// sin x for x in [0, 6.2832]; with QUARTERS = 1, cos x, as sin(x + pi/2): the place, into the
// fields a_hi, a_lo, id and flip of P (a SinRow or a SinPlace) and the table point's row into ROW
// (by reference, as for log_place).
// With FUSED, the exact products and their sums fused, as in log_from_row: q has 3 bits, the first
// three parts of pi/2 at most 34, the table step is a power of two.
template <class V, int QUARTERS = 0, bool Fused = false, class Place>
[[gnu::always_inline]] inline void sin_place(const V& x, Place& p, typename IntLanes<V>::type& row) {
  namespace e = elementary;
  namespace T = elementary_tables;
  using I = typename IntLanes<V>::type;
  I q;
  const V qd = e::round_small(x * e::splat<V>(T::kTwoOverPi), q);
  q = q + QUARTERS;

  // r = x - q·pi/2 = r + r_lo: the first difference is exact (x lies within a factor 2 of q·P1).
  const V d1 = e::exact_mul_add<Fused>(qd, e::splat<V>(-T::kPio2Part1), x);
  V r, r_err;
  if constexpr (Fused) {
    // two_sum(d1, qd·(-P2)) with the product fused into the two sums that take it.
    const V minus_p2 = e::splat<V>(-T::kPio2Part2);
    r = e::exact_mul_add<true>(qd, minus_p2, d1);
    const V bb = r - d1;
    r_err = (d1 - (r - bb)) + e::exact_mul_sub<true>(qd, minus_p2, bb);
  } else {
    e::two_sum(d1, qd * e::splat<V>(-T::kPio2Part2), r, r_err);
  }
  const V r_lo0 = e::exact_mul_add<Fused>(qd, e::splat<V>(-T::kPio2Part3), r_err) - qd * e::splat<V>(T::kPio2Part4);
  // |r| >= 6e-17 (at the double nearest pi/2; 0 only when q = 0, with r_lo0 = 0) against
  // |r_lo0| <= ulp(r)/2 + 2^-66: the fast two-sum's condition.
  V r_hi, r_lo;
  e::fast_two_sum(r, r_lo0, r_hi, r_lo);
  sin_place_reduced<V, Fused>(r_hi, r_lo, q, p, row);
}

// sin x for x in [0, 6.2832]; with QUARTERS = 1, cos x, as sin(x + pi/2): the row.
template <class V, int QUARTERS = 0, bool Fused = false>
[[gnu::always_inline]] inline SinRow<V> sin_row(const V& x) {
  SinRow<V> r;
  typename IntLanes<V>::type row;
  sin_place<V, QUARTERS, Fused>(x, r, row);
  V fields[4];
  elementary::lookup(elementary_tables::kSinRows, row, fields);
  r.f_hi = fields[0], r.f_lo = fields[1], r.g_26 = fields[2], r.g_rest = fields[3];
  return r;
}

// sin x (or cos x) from x's row. With FUSED, the exact products and their sums fused, as in
// log_from_row: id/kSinStep, and g_26 times either half of t.
template <class V, bool Fused = false>
[[gnu::always_inline]] inline V sin_from_row(const SinRow<V>& c) {
  namespace e = elementary;
  namespace T = elementary_tables;
  const auto& [a_hi, a_lo, id, flip, f_hi, f_lo, g_26, g_rest] = c;

  // t = |r| - a: the first difference is exact (|t| <= 1/128, a on the grid of 1/64).
  const V t = e::exact_mul_add<Fused>(id, e::splat<V>(-1.0 / T::kSinStep), a_hi);
  V th, tl;
  e::split(t, th, tl);
  // |f(a)| >= sin(1/64) > 1/128 >= |g·t| unless f(a) = sin 0 = 0: the fast two-sum's condition.
  V s, s_err;
  if constexpr (Fused) {
    s = e::exact_mul_add<true>(g_26, th, f_hi);
    s_err = e::exact_mul_sub<true>(g_26, th, V(s - f_hi));
  } else {
    e::fast_two_sum(f_hi, g_26 * th, s, s_err);
  }

  const V t2 = t * t;
  const V cos_m1 = t2 * (e::splat<V>(-1.0 / 2) +
                         t2 * (e::splat<V>(1.0 / 24) + t2 * (e::splat<V>(-1.0 / 720) + t2 * e::splat<V>(1.0 / 40320))));
  const V sin_mt = t * t2 * (e::splat<V>(-1.0 / 6) + t2 * (e::splat<V>(1.0 / 120) + t2 * e::splat<V>(-1.0 / 5040)));
  // r's low part enters to first order: through g·t, and through f·(cos t - 1) as -f·t.
  const V g = g_26 + g_rest;  // g(a) to a double's precision, for the terms that need no more
  const V tail = ((e::exact_mul_add<Fused>(g_26, tl, s_err) + (f_lo + (g_rest * t + (g - f_hi * t) * a_lo))) +
                  (f_hi * cos_m1 + g * sin_mt));
  return double_of<V>(bits_of(s + tail) ^ flip);
}

// sin x for x in [0, 6.2832]; with QUARTERS = 1, cos x, as sin(x + pi/2).
template <class V, int QUARTERS = 0>
[[gnu::always_inline]] inline V sin_kernel(const V& x) {
  return sin_from_row(sin_row<V, QUARTERS>(x));
}

// The kernels on one value, as the system's routines call them.
double noise_log(double u);
double noise_sin(double x);
double noise_cos(double x);

// sqrt(-2·ln u1)·sin(angle·u2): the sine variate of the Box-Muller pair (u1, u2).
double box_muller_sine(double u1, double u2, double angle);

// PSI[i] = box_muller_sine(U[2i], U[2i + 1], ANGLE) for i < N, several pairs side by side in the
// widest vectors the processor has (AVX-512, AVX2, SSE2), each with the same bits.
void box_muller_sines(const double* U, double angle, double* psi, int N);

}  // namespace rsmc
