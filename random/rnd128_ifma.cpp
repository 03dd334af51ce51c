// Every routine here that takes or gives a vector is inlined or built for AVX-512 itself, so the
// calling convention of vectors never crosses an instruction set; the warning that it could would
// only be noise.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "random/rnd128_batch.h"

#ifdef RSMC_IFMA

#include <immintrin.h>

#include <algorithm>
#include <bit>

namespace rsmc {
namespace {

constexpr int kLanes = 8;
constexpr int kRegisters = 4;
constexpr int kChains = kLanes * kRegisters;
constexpr std::uint64_t kMask52 = (std::uint64_t{1} << 52) - 1;

// Eight unsigned 64-bit lanes and eight doubles, each lane computed as the scalar would be.
typedef std::uint64_t Words __attribute__((vector_size(kLanes * sizeof(std::uint64_t))));
typedef double Doubles __attribute__((vector_size(kLanes * sizeof(double))));

// A 128-bit number as three limbs of 52 bits, the lowest first; the top one holds 24 bits.
struct Limbs {
  std::uint64_t l[3];
};

constexpr Limbs limbs_of(u128 x) {
  return {{static_cast<std::uint64_t>(x) & kMask52, static_cast<std::uint64_t>(x >> 52) & kMask52,
           static_cast<std::uint64_t>(x >> 104)}};
}

// Limb i of A^(kLanes·r + k + 1) in lane k of first[r][i]: the first draw of each chain; and the
// step of every chain, A^kChains.
struct Powers {
  std::uint64_t first[kRegisters][3][kLanes];
  Limbs step;
};

constexpr Powers kPowers = [] {
  Powers p{};
  u128 a = 1;
  for (int k = 0; k < kChains; ++k) {
    a *= kMultiplier;
    for (int i = 0; i < 3; ++i) p.first[k / kLanes][i][k % kLanes] = limbs_of(a).l[i];
  }
  p.step = limbs_of(a);
  return p;
}();

// Eight states, lane by lane, as limbs.
struct States {
  Words l[3];
};

// ACC plus the low (HIGH = false) or high 52 bits of the 104-bit products of B and C, lane by lane.
template <bool High>
RSMC_IFMA inline Words madd52(const Words& acc, const Words& b, const Words& c) {
  const auto a = reinterpret_cast<__m512i>(acc);
  const auto x = reinterpret_cast<__m512i>(b);
  const auto y = reinterpret_cast<__m512i>(c);
  return reinterpret_cast<Words>(High ? _mm512_madd52hi_epu64(a, x, y) : _mm512_madd52lo_epu64(a, x, y));
}

// X·A mod 2^128 lane by lane: limbs 0 and 1 of the result take the halves of the limb products
// below 2^104, limb 2 the rest below 2^128, then the carry out of limb 1.
RSMC_IFMA inline void times(States& x, const States& a) {
  const Words zero = {};
  const Words r0 = madd52<false>(zero, x.l[0], a.l[0]);
  Words r1 = madd52<true>(zero, x.l[0], a.l[0]);
  r1 = madd52<false>(r1, x.l[0], a.l[1]);
  r1 = madd52<false>(r1, x.l[1], a.l[0]);
  Words r2 = madd52<true>(zero, x.l[0], a.l[1]);
  r2 = madd52<true>(r2, x.l[1], a.l[0]);
  r2 = madd52<false>(r2, x.l[0], a.l[2]);
  r2 = madd52<false>(r2, x.l[1], a.l[1]);
  r2 = madd52<false>(r2, x.l[2], a.l[0]);
  x.l[0] = r0;
  x.l[1] = r1 & kMask52;
  x.l[2] = (r2 + (r1 >> 52)) & ((std::uint64_t{1} << 24) - 1);
}

// rnd128_scaled lane by lane. A vector cast, not std::bit_cast: that is a routine built for any
// processor, which clang refuses to return a vector of eight from, and which an unoptimised build
// calls, taking back in a register the vector it gives in memory.
RSMC_IFMA inline Doubles scaled(const Words& d, double w) {
  return reinterpret_cast<Doubles>(d | std::bit_cast<std::uint64_t>(0x1p52 * w)) - 0x1p52 * w;
}

// Stores the first COUNT of the eight states' uniforms at U. A limb holds four digits whole, and
// the digit groups are masked where they lie in it, sparing a shift each: bit j of limb 1 weighs
// 2^(j - 76) in the uniform, bit j of limb 2 2^(j - 24).
RSMC_IFMA inline void store_uniforms(const States& x, double* U, int count) {
  constexpr double kLimbWeights[7] = {0x1p-128, 0x1p-76, 0x1p-76, 0x1p-76, 0x1p-76, 0x1p-24, 0x1p-24};
  const Words d[7] = {x.l[0],
                      x.l[1] & kDigitMask,
                      x.l[1] & (kDigitMask << 13),
                      x.l[1] & (kDigitMask << 26),
                      x.l[1] & (kDigitMask << 39),
                      x.l[2] & kDigitMask,
                      x.l[2] & (kDigitMask << 13)};
  Doubles u;
  rnd128_digit_sum(d, kLimbWeights, scaled, u);
  _mm512_mask_storeu_pd(U, static_cast<__mmask8>((1u << count) - 1), reinterpret_cast<__m512d>(u));
}

// Broadcast from general registers: built lane by lane through memory, each call would wait for
// its own stores to reach the vector loads.
RSMC_IFMA States broadcast(const Limbs& x) {
  States s;
  for (int i = 0; i < 3; ++i) s.l[i] = reinterpret_cast<Words>(_mm512_set1_epi64(static_cast<long long>(x.l[i])));
  return s;
}

}  // namespace

bool rnd128_has_ifma() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
}

RSMC_IFMA void rnd128_draw_ifma(u128& X, double* U, int N) {
  if (N <= 0) return;
  const States step = broadcast(kPowers.step);
  const States x = broadcast(limbs_of(X));
  States s[kRegisters];
  for (int r = 0; r < kRegisters; ++r) {
    States first;
    for (int i = 0; i < 3; ++i) first.l[i] = reinterpret_cast<Words>(_mm512_loadu_si512(kPowers.first[r][i]));
    s[r] = x;
    times(s[r], first);
  }
  // Draw done + k comes from chain k. The rounds before the last fill all the chains' lanes.
  int done = 0;
  for (; N - done > kChains; done += kChains) {
    for (int r = 0; r < kRegisters; ++r) store_uniforms(s[r], U + done + kLanes * r, kLanes);
    for (int r = 0; r < kRegisters; ++r) times(s[r], step);
  }
  const int n = N - done;
  for (int r = 0; r < kRegisters; ++r)
    if (kLanes * r < n) store_uniforms(s[r], U + done + kLanes * r, std::min(n - kLanes * r, kLanes));
  const States& last = s[(n - 1) / kLanes];
  const int k = (n - 1) % kLanes;
  X = static_cast<u128>(last.l[2][k]) << 104 | static_cast<u128>(last.l[1][k]) << 52 | last.l[0][k];
}

}  // namespace rsmc

#endif
