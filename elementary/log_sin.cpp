// Vectors are passed only to routines inlined into the one that makes them, so the calling
// convention of vectors never crosses an instruction set; the warning that it could is noise.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "elementary/log_sin.h"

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

constexpr int kWidth = 8;
typedef double Lanes8 __attribute__((vector_size(kWidth * sizeof(double))));

}  // namespace

// The rows of eight pairs, whose u1 and u2 are the even and odd elements of U[0..15].
struct EightRows {
  LogRow<Lanes8> log;
  SinRow<Lanes8> sin;
};

[[gnu::always_inline]] inline EightRows rows_of_eight(const double* U, double angle) {
  Lanes8 a, b;
  std::memcpy(&a, U, sizeof a);
  std::memcpy(&b, U + kWidth, sizeof b);
  const Lanes8 u1 = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
  const Lanes8 u2 = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
  return {log_row(u1), sin_row(angle * u2)};
}

// The sine variates of the eight pairs whose rows are R.
[[gnu::always_inline]] inline Lanes8 eight_sines(const EightRows& R) {
  const Lanes8 r = -2.0 * log_from_row(R.log);
  const Lanes8 s = sin_from_row(R.sin);
  Lanes8 root;
  for (int j = 0; j < kWidth; ++j) root[j] = std::sqrt(r[j]);
  return root * s;
}

// Eight pairs side by side, in as many registers as the processor's vectors need; the last few
// in lanes of their own beside harmless pairs (u1 = 1, u2 = 0), which leaves each its bits. The
// rows of the next eight are loaded before the variates of these are worked out: within eight
// pairs the arithmetic waits for the loads, across them it need not. Two sets of rows in turn,
// so that none is copied from one to the other.
RSMC_WITH_AVX512_AVX2 void box_muller_sines(const double* U, double angle, double* psi, int N) {
  const int whole = N - N % kWidth;
  EightRows a, b;
  if (whole > 0) a = rows_of_eight(U, angle);
  for (int i = 0; i < whole; i += 2 * kWidth) {
    const bool second = i + kWidth < whole;
    if (second) b = rows_of_eight(U + 2 * (i + kWidth), angle);
    const Lanes8 v = eight_sines(a);
    std::memcpy(psi + i, &v, sizeof v);
    if (!second) break;
    if (i + 2 * kWidth < whole) a = rows_of_eight(U + 2 * (i + 2 * kWidth), angle);
    const Lanes8 w = eight_sines(b);
    std::memcpy(psi + i + kWidth, &w, sizeof w);
  }
  if (whole == N) return;
  double last[2 * kWidth];
  for (int j = 0; j < kWidth; ++j) {
    last[2 * j] = 1.0;
    last[2 * j + 1] = 0.0;
  }
  std::memcpy(last, U + 2 * whole, 2 * static_cast<std::size_t>(N - whole) * sizeof(double));
  const Lanes8 v = eight_sines(rows_of_eight(last, angle));
  std::memcpy(psi + whole, &v, static_cast<std::size_t>(N - whole) * sizeof(double));
}

}  // namespace rsmc
