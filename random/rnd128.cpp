// The vectors of the AVX2 form are passed only to routines inlined into it or built for AVX2
// themselves, so the calling convention of vectors never crosses an instruction set; the warning
// that it could would only be noise.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "random/rnd128_batch.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/instruction_sets.h"

namespace rsmc {

double RND128(int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6, int& N7, int& N8,
              int& N9) {
  // A native 128-bit multiply leaves the same digits as the column sums of the digit products
  // with their carries propagated and the carry out of 2^128 dropped.
  u128 X = state_of_digits(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
  const double u = rnd128_next(X);
  digits_of_state(X, N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
  return u;
}

void rnd128_draw(u128& X, double* U, int N) {
#ifdef RSMC_IFMA
  static const bool ifma = rnd128_has_ifma();
  if (ifma) return rnd128_draw_ifma(X, U, N);
#endif
  rnd128_draw_four_chains(X, U, N);
}

namespace {

[[gnu::always_inline]] inline void four_chains(u128& X, double* U, int N) {
  constexpr u128 A = kMultiplier, A2 = A * A, A3 = A2 * A, A4 = A2 * A2;
  constexpr int kFourChainChunk = 256;
  alignas(32) std::uint64_t lo[kFourChainChunk], hi[kFourChainChunk];
  for (int start = 0; start < N; start += kFourChainChunk) {
    const int n = std::min(kFourChainChunk, N - start);
    u128 c[4] = {X * A, X * A2, X * A3, X * A4};
    for (int i = 0; i < n; i += 4) {
      for (int j = 0; j < 4; ++j) {
        lo[i + j] = static_cast<std::uint64_t>(c[j]);
        hi[i + j] = static_cast<std::uint64_t>(c[j] >> 64);
        c[j] *= A4;
      }
    }
    X = static_cast<u128>(hi[n - 1]) << 64 | lo[n - 1];
    for (int i = 0; i < n; ++i) {
      std::uint64_t d[7];
      rnd128_digit_groups(lo[i], hi[i], d);
      rnd128_digit_sum(d, kDigitWeights, rnd128_scaled, U[start + i]);
    }
  }
}

void four_chains_plain(u128& X, double* U, int N) { four_chains(X, U, N); }

#if RSMC_X86_FORMS
typedef std::uint64_t Words4 __attribute__((vector_size(4 * sizeof(std::uint64_t))));
typedef double Doubles4 __attribute__((vector_size(4 * sizeof(double))));

// rnd128_scaled on four lanes.
RSMC_AVX2 inline Doubles4 scaled4(const Words4& d, double w) {
  return reinterpret_cast<Doubles4>(d | std::bit_cast<std::uint64_t>(0x1p52 * w)) - 0x1p52 * w;
}

// The uniforms of the four states whose halves are LO[0..3] and HI[0..3], into U[0..3]. Digits 5 to
// 7 are masked where they lie in HI, sparing a shift each: bit j of HI weighs 2^(j - 64).
RSMC_AVX2 inline void four_uniforms(const std::uint64_t* lo, const std::uint64_t* hi, double* U) {
  constexpr double kWeights[7] = {0x1p-128, 0x1p-76, 0x1p-64, 0x1p-64, 0x1p-64, 0x1p-24, 0x1p-11};
  Words4 l, h;
  std::memcpy(&l, lo, sizeof l);
  std::memcpy(&h, hi, sizeof h);
  const Words4 d[7] = {l & ((std::uint64_t{1} << 52) - 1),
                       ((l >> 52) | (h << 12)) & kDigitMask,
                       h & (kDigitMask << 1),
                       h & (kDigitMask << 14),
                       h & (kDigitMask << 27),
                       (h >> 40) & kDigitMask,
                       h >> 53};
  Doubles4 u;
  rnd128_digit_sum(d, kWeights, scaled4, u);
  std::memcpy(U, &u, sizeof u);
}

// The four chains in parts of 16 draws, the multiplies of one part beside the conversion of the
// part before: the two use different units of the processor (the integer multiplier and the
// vector unit), which then work at the same time. The same states and uniforms as four_chains.
RSMC_AVX2 void four_chains_avx2(u128& X, double* U, int N) {
  constexpr u128 A = kMultiplier, A2 = A * A, A3 = A2 * A, A4 = A2 * A2;
  constexpr int kPart = 16;
  alignas(32) std::uint64_t lo[2][kPart], hi[2][kPart];
  u128 c[4] = {X * A, X * A2, X * A3, X * A4};
  const int parts = (N + kPart - 1) / kPart;
  for (int p = 0; p <= parts; ++p) {
    if (p < parts) {
      const int n = std::min(kPart, N - p * kPart);
      for (int i = 0; i < n; i += 4)
        for (int j = 0; j < 4; ++j) {
          lo[p & 1][i + j] = static_cast<std::uint64_t>(c[j]);
          hi[p & 1][i + j] = static_cast<std::uint64_t>(c[j] >> 64);
          c[j] *= A4;
        }
    }
    if (p > 0) {
      const int q = p - 1, n = std::min(kPart, N - q * kPart);
      double* u = U + q * kPart;
      int i = 0;
      for (; i + 4 <= n; i += 4) four_uniforms(&lo[q & 1][i], &hi[q & 1][i], u + i);
      for (; i < n; ++i) {
        std::uint64_t d[7];
        rnd128_digit_groups(lo[q & 1][i], hi[q & 1][i], d);
        rnd128_digit_sum(d, kDigitWeights, rnd128_scaled, u[i]);
      }
      if (p == parts) X = static_cast<u128>(hi[q & 1][n - 1]) << 64 | lo[q & 1][n - 1];
    }
  }
}
#endif

}  // namespace

void rnd128_draw_four_chains(u128& X, double* U, int N) {
#if RSMC_X86_FORMS
  static const auto form = avx2_or_plain(&four_chains_avx2, &four_chains_plain);
#else
  static const auto form = &four_chains_plain;
#endif
  form(X, U, N);
}

namespace {

// A^(d·256^j) for the base-256 digits d (j = 0, 1) of a number of draws: a skip of fewer than
// 65536 draws, as between the switches of a trajectory, is two multiplies.
constexpr auto kSkipPowers = [] {
  std::array<std::array<u128, 256>, 2> powers{};
  u128 base = kMultiplier;
  for (auto& table : powers) {
    table[0] = 1;
    for (int d = 1; d < 256; ++d) table[d] = table[d - 1] * base;
    // base^255·base = base^256, the unit of the next digit.
    base = table[255] * base;
  }
  return powers;
}();

}  // namespace

u128 rnd128_skip(u128 X, std::uint64_t N) {
  // The two low base-256 digits of N: 1000 = 3·256 + 232 multiplies by A^232, then by A^768.
  for (const auto& table : kSkipPowers) {
    X *= table[N & 255];
    N >>= 8;
  }
  // N now counts blocks of 65536 draws, taken by repeated squaring from A^(65280 + 256).
  u128 power = kSkipPowers[1][255] * kSkipPowers[1][1];  // A^65536
  for (; N != 0; N >>= 1) {
    if (N & 1) X *= power;
    power *= power;
  }
  return X;
}

u128 state_of_digits(int N0, int N1, int N2, int N3, int N4, int N5, int N6, int N7, int N8, int N9) {
  // Digit k starts at bit 13k, so N4 (bits 52 to 64) straddles the halves: twelve bits here, its
  // top bit in hi. A negative digit would sign-extend over the higher ones.
  const auto lo = static_cast<std::uint64_t>(N0) | static_cast<std::uint64_t>(N1) << 13 |
                  static_cast<std::uint64_t>(N2) << 26 | static_cast<std::uint64_t>(N3) << 39 |
                  static_cast<std::uint64_t>(N4) << 52;
  const auto hi = static_cast<std::uint64_t>(N4) >> 12 | static_cast<std::uint64_t>(N5) << 1 |
                  static_cast<std::uint64_t>(N6) << 14 | static_cast<std::uint64_t>(N7) << 27 |
                  static_cast<std::uint64_t>(N8) << 40 | static_cast<std::uint64_t>(N9) << 53;
  return static_cast<u128>(hi) << 64 | lo;
}

void digits_of_state(u128 X, int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6, int& N7,
                     int& N8, int& N9) {
  const auto lo = static_cast<std::uint64_t>(X);
  const auto hi = static_cast<std::uint64_t>(X >> 64);
  N0 = static_cast<int>(lo & kDigitMask);
  N1 = static_cast<int>((lo >> 13) & kDigitMask);
  N2 = static_cast<int>((lo >> 26) & kDigitMask);
  N3 = static_cast<int>((lo >> 39) & kDigitMask);
  N4 = static_cast<int>(((lo >> 52) | (hi << 12)) & kDigitMask);
  N5 = static_cast<int>((hi >> 1) & kDigitMask);
  N6 = static_cast<int>((hi >> 14) & kDigitMask);
  N7 = static_cast<int>((hi >> 27) & kDigitMask);
  N8 = static_cast<int>((hi >> 40) & kDigitMask);
  N9 = static_cast<int>(hi >> 53);
}

}  // namespace rsmc
