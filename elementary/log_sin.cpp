// Vectors are passed only to routines inlined into the one that makes them, so the calling
// convention of vectors never crosses an instruction set; the warning that it could is noise.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "elementary/log_sin.h"

#include <cmath>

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

// Eight pairs side by side, in as many registers as the processor's vectors need; the last few
// pairs one by one, which gives each the same bits.
RSMC_WITH_AVX512_AVX2 void box_muller_sines(const double* U, double angle, double* psi, int N) {
  int i = 0;
  for (; i + kWidth <= N; i += kWidth) {
    Lanes8 u1, x;
    for (int j = 0; j < kWidth; ++j) {
      u1[j] = U[2 * (i + j)];
      x[j] = angle * U[2 * (i + j) + 1];
    }
    const Lanes8 r = -2.0 * log_kernel(u1);
    const Lanes8 s = sin_kernel(x);
    for (int j = 0; j < kWidth; ++j) psi[i + j] = std::sqrt(r[j]) * s[j];
  }
  for (; i < N; ++i) psi[i] = box_muller_sine(U[2 * i], U[2 * i + 1], angle);
}

}  // namespace rsmc
