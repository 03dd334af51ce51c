#include "random/noise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

namespace {

// The pairs of a batch are transformed in chunks of this many.
constexpr int kPairChunk = 128;

// The order in which the N <= kPairChunk pairs (u1, u2) of U have their sines taken: their angles
// kAngle·u2 into ANGLE and the pairs in ORDER, bucket by bucket of their angles.
RSMC_WITH_AVX2 void sine_order(const double* U, double* angle, int* order, int N) {
  constexpr int kBuckets = 8;  // of equal width over the angles
  // A bucket's count and its place in the order are bytes of one 64-bit word, byte b for bucket
  // b: counted and handed out in a register, where a table in memory would make each pair wait
  // for the last one of its bucket. No byte exceeds the chunk's length.
  static_assert(kPairChunk <= 255 && kBuckets == 8);
  int shift[kPairChunk];
  for (int i = 0; i < N; ++i) {
    angle[i] = kAngle * U[2 * i + 1];
    shift[i] = 8 * std::min(static_cast<int>(angle[i] * (kBuckets / kAngle)), kBuckets - 1);
  }
  std::uint64_t counts = 0;
  for (int i = 0; i < N; ++i) counts += std::uint64_t{1} << shift[i];
  // Byte b of the running sum of the bytes is the pairs in buckets 0..b; shifted up one byte,
  // the first place of bucket b.
  std::uint64_t next = (counts * 0x0101010101010101) << 8;
  for (int i = 0; i < N; ++i) {
    order[(next >> shift[i]) & 0xFF] = i;
    next += std::uint64_t{1} << shift[i];
  }
}

// PSI[i] = sqrt(R[i])·S[i]: the N pairs' logarithms times -2 and their sines.
RSMC_WITH_AVX2 void scale_sines(const double* R, const double* S, double* psi, int N) {
  for (int i = 0; i < N; ++i) psi[i] = std::sqrt(R[i]) * S[i];
}

}  // namespace

void sine_variates(const double* U, double* psi, int N) {
  for (int start = 0; start < N; start += kPairChunk) {
    const int n = std::min(kPairChunk, N - start);
    const double* u = U + 2 * start;
    double r[kPairChunk], angle[kPairChunk], s[kPairChunk];
    int order[kPairChunk];
    sine_order(u, angle, order, n);
    for (int j = 0; j < n; ++j) {
      const int i = order[j];
      r[i] = -2.0 * std::log(u[2 * i]);
      s[i] = std::sin(angle[i]);
    }
    scale_sines(r, s, psi + start, n);
  }
}

void draw_sine_variates(u128& X, double* psi, int N) {
  double u[2 * kPairChunk];
  for (int start = 0; start < N; start += kPairChunk) {
    const int n = std::min(kPairChunk, N - start);
    rnd128_draw(X, u, 2 * n);
    sine_variates(u, psi + start, n);
  }
}

}  // namespace rsmc
