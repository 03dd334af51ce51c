#include "random/noise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/checked_array.h"
#include "random/rnd128.h"

namespace rsmc {

void NOISE(double* W, int N, int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6, int& N7,
           int& N8, int& N9) {
  Array<double, 1> w("W", W, N);
  const int K = N / 2;
  for (int i = 1; i <= K; ++i) {
    const double u1 = RND128(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
    const double u2 = RND128(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
    const double r = std::sqrt(-2.0 * noise_log(u1));
    const double theta = kAngle * u2;
    w(2 * i - 1) = r * noise_sin(theta);
    w(2 * i) = r * noise_cos(theta);
  }
  if (2 * K == N) return;
  const double u1 = RND128(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
  const double u2 = RND128(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
  w(N) = sine_variate(u1, u2);
}

namespace {

// The pairs of a batch are drawn in chunks of this many.
constexpr int kPairChunk = 128;

}  // namespace

void sine_variates(const double* U, double* psi, int N) { box_muller_sines(U, kAngle, psi, N); }

void draw_sine_variates(u128& X, double* psi, int N) {
  double u[2 * kPairChunk];
  for (int start = 0; start < N; start += kPairChunk) {
    const int n = std::min(kPairChunk, N - start);
    rnd128_draw(X, u, 2 * n);
    sine_variates(u, psi + start, n);
  }
}

void draw_sine_variates(u128& X, double* psi, int N, const double (&extra)[8], double (&extra_psi)[4]) {
  int start = 0;
  for (; N - start > kPairChunk; start += kPairChunk) draw_sine_variates(X, psi + start, kPairChunk);
  // The last chunk's full groups of eight pairs as they are; the pairs left over, with the extra
  // pairs after them, as one more group or two.
  const int n = N - start;
  const int grouped = n - n % 8;
  double u[2 * (kPairChunk + 4)];
  rnd128_draw(X, u, 2 * n);
  for (int j = 0; j < 8; ++j) u[2 * n + j] = extra[j];
  sine_variates(u, psi + start, grouped);
  double last[8 + 4];
  sine_variates(u + 2 * grouped, last, n - grouped + 4);
  for (int j = 0; j < n - grouped; ++j) psi[start + grouped + j] = last[j];
  for (int j = 0; j < 4; ++j) extra_psi[j] = last[n - grouped + j];
}

}  // namespace rsmc
