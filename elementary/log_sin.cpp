// Vectors are passed only to routines inlined into the one that makes them, so the calling
// convention of vectors never crosses an instruction set; the warning that it could is noise.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "elementary/log_sin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/instruction_sets.h"

namespace rsmc {

double noise_log(double u) { return log_kernel(u); }
double noise_sin(double x) { return sin_kernel(x); }
double noise_cos(double x) { return sin_kernel<double, 1>(x); }

double box_muller_sine(double u1, double u2, double angle) {
  return std::sqrt(-2.0 * log_kernel(u1)) * sin_kernel(angle * u2);
}

namespace {

typedef double Lanes8 __attribute__((vector_size(8 * sizeof(double))));
typedef double Lanes4 __attribute__((vector_size(4 * sizeof(double))));

// The rows of as many pairs as V has lanes, whose u1 and u2 are the even and odd elements of U.
template <class V>
struct PairRows {
  LogRow<V> log;
  SinRow<V> sin;
};

template <class V, bool Fused>
[[gnu::always_inline]] inline PairRows<V> rows_of(const double* U, double angle) {
  V a, b;
  std::memcpy(&a, U, sizeof a);
  std::memcpy(&b, U + elementary::kLanes<V>, sizeof b);
  V u1, u2;
  if constexpr (elementary::kLanes<V> == 8) {
    u1 = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
    u2 = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
  } else {
    u1 = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    u2 = __builtin_shufflevector(a, b, 1, 3, 5, 7);
  }
  return {log_row(u1), sin_row<V, 0, Fused>(angle * u2)};
}

// sqrt(-2·ln u1), the radius of the pairs whose u1 have the rows R. FUSED as in log_from_row.
template <class V, bool Fused>
[[gnu::always_inline]] inline V radius_of(const LogRow<V>& R) {
  return sqrt_lanes(V(-2.0 * log_from_row<V, Fused>(R)));
}

// The sine variates of the pairs whose rows are R.
template <class V, bool Fused>
[[gnu::always_inline]] inline V sines_of(const PairRows<V>& R) {
  const V s = sin_from_row<V, Fused>(R.sin);
  return radius_of<V, Fused>(R.log) * s;
}

// W pairs side by side, W the lanes of V; the last few in lanes of their own beside harmless
// pairs (u1 = 1, u2 = 0), which leaves each its bits. The rows of the next W are loaded before
// the variates of these are worked out: within W pairs the arithmetic waits for the loads,
// across them it need not. Two sets of rows in turn, so that none is copied from one to the
// other.
template <class V, bool Fused>
[[gnu::always_inline]] inline void sines_side_by_side(const double* U, double angle, double* psi, int N) {
  constexpr int W = elementary::kLanes<V>;
  const int whole = N - N % W;
  PairRows<V> a, b;
  if (whole > 0) a = rows_of<V, Fused>(U, angle);
  for (int i = 0; i < whole; i += 2 * W) {
    const bool second = i + W < whole;
    if (second) b = rows_of<V, Fused>(U + 2 * (i + W), angle);
    const V v = sines_of<V, Fused>(a);
    std::memcpy(psi + i, &v, sizeof v);
    if (!second) break;
    if (i + 2 * W < whole) a = rows_of<V, Fused>(U + 2 * (i + 2 * W), angle);
    const V w = sines_of<V, Fused>(b);
    std::memcpy(psi + i + W, &w, sizeof w);
  }
  if (whole == N) return;
  double last[2 * W];
  for (int j = 0; j < W; ++j) {
    last[2 * j] = 1.0;
    last[2 * j + 1] = 0.0;
  }
  std::memcpy(last, U + 2 * whole, 2 * static_cast<std::size_t>(N - whole) * sizeof(double));
  const V v = sines_of<V, Fused>(rows_of<V, Fused>(last, angle));
  std::memcpy(psi + whole, &v, static_cast<std::size_t>(N - whole) * sizeof(double));
}

// The pairs of U in two passes over chunks of them, four side by side: first each group's places,
// stored, with the byte offsets of their rows; then the rows loaded by the stored offsets and the
// variates worked out. The loads of a row never wait for its offset to come out of a vector, and
// sixteen registers hold one group's work without spilling a second's; the same operations on
// every lane as in sines_side_by_side, so the same bits.
template <bool Fused>
[[gnu::always_inline]] inline void sines_in_two_passes(const double* U, double angle, double* psi, int N) {
  using V = Lanes4;
  using I = IntLanes<V>::type;
  namespace T = elementary_tables;
  constexpr int W = 4, kGroups = 16;
  struct Group {
    LogPlace<V> log;
    SinPlace<V> sin;
  };
  alignas(32) Group group[kGroups];
  alignas(32) std::int64_t log_offset[kGroups][W], sin_offset[kGroups][W];
  const int whole = N - N % W;
  for (int start = 0; start < whole; start += kGroups * W) {
    const int groups = std::min(kGroups, (whole - start) / W);
    for (int g = 0; g < groups; ++g) {
      V a, b;
      std::memcpy(&a, U + 2 * (start + g * W), sizeof a);
      std::memcpy(&b, U + 2 * (start + g * W) + W, sizeof b);
      I cell, row;
      log_place(V(__builtin_shufflevector(a, b, 0, 2, 4, 6)), group[g].log.m, group[g].log.kd, cell);
      sin_place<V, 0, Fused>(angle * V(__builtin_shufflevector(a, b, 1, 3, 5, 7)), group[g].sin, row);
      const I lo = elementary::row_offsets<V, T::LogCell>(cell);
      const I so = elementary::row_offsets<V, T::SinRow>(row);
      std::memcpy(log_offset[g], &lo, sizeof lo);
      std::memcpy(sin_offset[g], &so, sizeof so);
    }
    for (int g = 0; g < groups; ++g) {
      V log_fields[4];
      elementary::rows_at(T::kLogCells, log_offset[g], log_fields);
      const LogPlace<V>& l = group[g].log;
      const V r = radius_of<V, Fused>(LogRow<V>{l.m, l.kd, log_fields[0], log_fields[1], log_fields[2]});
      std::memcpy(psi + start + g * W, &r, sizeof r);
    }
    for (int g = 0; g < groups; ++g) {
      V sin_fields[4];
      elementary::rows_at(T::kSinRows, sin_offset[g], sin_fields);
      const SinPlace<V>& c = group[g].sin;
      V r;
      std::memcpy(&r, psi + start + g * W, sizeof r);
      const V v = r * sin_from_row<V, Fused>(SinRow<V>{c.a_hi, c.a_lo, c.id, c.flip, sin_fields[0], sin_fields[1], sin_fields[2], sin_fields[3]});
      std::memcpy(psi + start + g * W, &v, sizeof v);
    }
  }
  if (whole < N) sines_side_by_side<V, Fused>(U + 2 * whole, angle, psi + whole, N - whole);
}

// Eight lanes where the processor's vectors hold eight (AVX-512), and where they hold two (SSE2),
// which GCC takes as four pairs of registers. Under AVX2 four: eight would leave GCC 12 moving
// the halves of a vector through memory at every shuffle of the transpose.
// The AVX2 and AVX-512 forms fuse the exact products with their sums (log_from_row).
void sines_plain(const double* U, double angle, double* psi, int N) {
  sines_side_by_side<Lanes8, false>(U, angle, psi, N);
}

RSMC_AVX2 void sines_avx2(const double* U, double angle, double* psi, int N) {
  sines_in_two_passes<true>(U, angle, psi, N);
}

RSMC_AVX512 void sines_avx512(const double* U, double angle, double* psi, int N) {
  sines_side_by_side<Lanes8, true>(U, angle, psi, N);
}

}  // namespace

void box_muller_sines(const double* U, double angle, double* psi, int N) {
  static const auto form = widest_form(&sines_avx512, &sines_avx2, &sines_plain);
  form(U, angle, psi, N);
}

}  // namespace rsmc
