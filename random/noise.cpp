#include "random/noise.h"

#include <algorithm>
#include <cmath>

#include "base/checked_array.h"
#include "base/instruction_sets.h"
#include "random/rnd128.h"

namespace rsmc {

void NOISE(double* W, int N, int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6, int& N7,
           int& N8, int& N9) {
  Array<double, 1> w("W", W, N);
  const int K = N / 2;
  for (int i = 1; i <= K; ++i) {
    const double u1 = RND128(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
    const double u2 = RND128(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double theta = kAngle * u2;
    w(2 * i - 1) = r * std::sin(theta);
    w(2 * i) = r * std::cos(theta);
  }
  if (2 * K == N) return;
  const double u1 = RND128(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
  const double u2 = RND128(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
  w(N) = sine_variate(u1, u2);
}

RSMC_WITH_AVX2 void sine_variates(const double* U, double* psi, int N) {
  constexpr int kChunk = 128;
  constexpr int kBuckets = 8;  // of equal width over the angles
  for (int start = 0; start < N; start += kChunk) {
    const int n = std::min(kChunk, N - start);
    const double* u = U + 2 * start;
    double r[kChunk], angle[kChunk], s[kChunk];
    int bucket[kChunk], order[kChunk];
    int first[kBuckets + 1] = {};
    // The pairs are counted per bucket of their angle, and order then lists them bucket by bucket.
    for (int i = 0; i < n; ++i) {
      angle[i] = kAngle * u[2 * i + 1];
      bucket[i] = std::min(static_cast<int>(angle[i] * (kBuckets / kAngle)), kBuckets - 1);
      ++first[bucket[i] + 1];
    }
    for (int i = 0; i < n; ++i) r[i] = std::sqrt(-2.0 * std::log(u[2 * i]));
    for (int b = 0; b < kBuckets; ++b) first[b + 1] += first[b];
    for (int i = 0; i < n; ++i) order[first[bucket[i]]++] = i;
    for (int j = 0; j < n; ++j) s[order[j]] = std::sin(angle[order[j]]);
    for (int i = 0; i < n; ++i) psi[start + i] = r[i] * s[i];
  }
}

void draw_sine_variates(u128& X, double* psi, int N) {
  constexpr int kChunk = 128;
  double u[2 * kChunk];
  for (int start = 0; start < N; start += kChunk) {
    const int n = std::min(kChunk, N - start);
    rnd128_draw(X, u, 2 * n);
    sine_variates(u, psi + start, n);
  }
}

}  // namespace rsmc
