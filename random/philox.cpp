#include "random/philox.h"

#include "base/instruction_sets.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rsmc {
namespace {

constexpr std::uint32_t kM0 = 0xD2511F53, kM1 = 0xCD9E8D57;        // the round multipliers
constexpr std::uint32_t kW0 = 0x9E3779B9, kW1 = 0xBB67AE85;        // the key's increments (Weyl)

}  // namespace

PhiloxCounter philox4x32_10(PhiloxCounter c, PhiloxKey k) {
  for (int round = 0; round < 10; ++round) {
    const std::uint64_t p0 = std::uint64_t{kM0} * c[0];
    const std::uint64_t p1 = std::uint64_t{kM1} * c[2];
    c = {static_cast<std::uint32_t>(p1 >> 32) ^ c[1] ^ k[0], static_cast<std::uint32_t>(p1),
         static_cast<std::uint32_t>(p0 >> 32) ^ c[3] ^ k[1], static_cast<std::uint32_t>(p0)};
    k = {k[0] + kW0, k[1] + kW1};
  }
  return c;
}

void philox_lanes_plain(const std::uint32_t (&lane_counter)[kPhiloxLanes], std::uint32_t first_block,
                        std::uint32_t domain, PhiloxKey key, int blocks, std::uint64_t* out) {
  for (int b = 0; b < blocks; ++b)
    for (int j = 0; j < kPhiloxLanes; ++j) {
      const PhiloxCounter w = philox4x32_10({lane_counter[j], first_block + b, domain, 0}, key);
      for (int i = 0; i < 4; ++i) out[(4 * b + i) * kPhiloxLanes + j] = w[i];
    }
}

#if defined(__x86_64__) && defined(__GNUC__)

// In the vector forms each 32-bit word sits in the low half of a 64-bit lane, where the unsigned
// 32x32-bit product takes it; the high halves carry the other half of a product along and are
// never read by a product, so they are cleared once, at the end, where the words are stored in
// those lanes.
namespace {

// Blocks side by side in the AVX2 form: a round waits for the one before (product, shift, exclusive
// or), and one block's two halves leave the processor idle for much of that wait; three blocks'
// six halves keep it busy, though some of their twenty-four vectors live in memory (two blocks
// and four ran a little slower on one core of an AMD EPYC). The key goes into the word that is
// ready a round early, off that chain. GCC 12 keeps several blocks' rounds in a loop, with the
// keys' broadcasts and more of the vectors in memory, unless told to unroll it.
// Blocks B .. B + K - 1.
template <int K>
__attribute__((target("avx2"), always_inline)) inline void avx2_blocks(const std::uint32_t (&lane_counter)[kPhiloxLanes],
                                                                      std::uint32_t first_block, std::uint32_t domain,
                                                                      PhiloxKey key, int b, std::uint64_t* out) {
  const __m256i m0 = _mm256_set1_epi64x(kM0), m1 = _mm256_set1_epi64x(kM1);
  __m256i c[K][2][4];
  for (int q = 0; q < K; ++q)
    for (int h = 0; h < 2; ++h) {
      c[q][h][0] = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&lane_counter[4 * h])));
      c[q][h][1] = _mm256_set1_epi64x(first_block + static_cast<std::uint32_t>(b + q));
      c[q][h][2] = _mm256_set1_epi64x(domain);
      c[q][h][3] = _mm256_setzero_si256();
    }
  std::uint32_t k0 = key[0], k1 = key[1];
#pragma GCC unroll 10
  for (int round = 0; round < 10; ++round) {
    const __m256i K0 = _mm256_set1_epi64x(k0), K1 = _mm256_set1_epi64x(k1);
    for (int q = 0; q < K; ++q)
      for (int h = 0; h < 2; ++h) {
        __m256i(&x)[4] = c[q][h];
        const __m256i p0 = _mm256_mul_epu32(x[0], m0);
        const __m256i p1 = _mm256_mul_epu32(x[2], m1);
        x[0] = _mm256_xor_si256(_mm256_srli_epi64(p1, 32), _mm256_xor_si256(x[1], K0));
        x[1] = p1;
        x[2] = _mm256_xor_si256(_mm256_srli_epi64(p0, 32), _mm256_xor_si256(x[3], K1));
        x[3] = p0;
      }
    k0 += kW0, k1 += kW1;
  }
  const __m256i low = _mm256_set1_epi64x(0xffffffff);
  for (int q = 0; q < K; ++q)
    for (int i = 0; i < 4; ++i)
      for (int h = 0; h < 2; ++h)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&out[(4 * (b + q) + i) * kPhiloxLanes + 4 * h]),
                            _mm256_and_si256(c[q][h][i], low));
}

constexpr int kAvx2Blocks = 3;

}  // namespace

__attribute__((target("avx2"))) void philox_lanes_avx2(const std::uint32_t (&lane_counter)[kPhiloxLanes],
                                                       std::uint32_t first_block, std::uint32_t domain, PhiloxKey key,
                                                       int blocks, std::uint64_t* out) {
  int b = 0;
  for (; b + kAvx2Blocks <= blocks; b += kAvx2Blocks) avx2_blocks<kAvx2Blocks>(lane_counter, first_block, domain, key, b, out);
  for (; b < blocks; ++b) avx2_blocks<1>(lane_counter, first_block, domain, key, b, out);
}

namespace {

// Blocks side by side in the AVX-512 form, as in the AVX2 form: its thirty-two registers hold four.
constexpr int kAvx512Blocks = 4;

// The masked forms of the AVX-512 intrinsics, with every lane taken: the plain ones start from an
// undefined vector, which GCC 12 reports as a value used uninitialized. Blocks B .. B + K - 1.
template <int K>
__attribute__((target("avx512f"), always_inline)) inline void avx512_blocks(const __m512i& lanes, std::uint32_t block,
                                                                           std::uint32_t domain, PhiloxKey key, int b,
                                                                           std::uint64_t* out) {
  const __m512i m0 = _mm512_set1_epi64(kM0), m1 = _mm512_set1_epi64(kM1);
  __m512i c[K][4];
  for (int q = 0; q < K; ++q) {
    c[q][0] = lanes;
    c[q][1] = _mm512_set1_epi64(block + static_cast<std::uint32_t>(b + q));
    c[q][2] = _mm512_set1_epi64(domain);
    c[q][3] = _mm512_setzero_si512();
  }
  std::uint32_t k0 = key[0], k1 = key[1];
  for (int round = 0; round < 10; ++round) {
    for (int q = 0; q < K; ++q) {
      __m512i(&x)[4] = c[q];
      const __m512i p0 = _mm512_maskz_mul_epu32(0xFF, x[0], m0);
      const __m512i p1 = _mm512_maskz_mul_epu32(0xFF, x[2], m1);
      x[0] = _mm512_ternarylogic_epi64(_mm512_maskz_srli_epi64(0xFF, p1, 32), x[1], _mm512_set1_epi64(k0), 0x96);
      x[1] = p1;
      x[2] = _mm512_ternarylogic_epi64(_mm512_maskz_srli_epi64(0xFF, p0, 32), x[3], _mm512_set1_epi64(k1), 0x96);
      x[3] = p0;
    }
    k0 += kW0, k1 += kW1;
  }
  for (int q = 0; q < K; ++q)
    for (int i = 0; i < 4; ++i)
      _mm512_storeu_si512(&out[(4 * (b + q) + i) * kPhiloxLanes], _mm512_and_si512(c[q][i], _mm512_set1_epi64(0xffffffff)));
}

}  // namespace

__attribute__((target("avx512f"))) void philox_lanes_avx512(const std::uint32_t (&lane_counter)[kPhiloxLanes],
                                                           std::uint32_t first_block, std::uint32_t domain,
                                                           PhiloxKey key, int blocks, std::uint64_t* out) {
  const __m512i lanes = _mm512_maskz_cvtepu32_epi64(0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane_counter)));
  int b = 0;
  for (; b + kAvx512Blocks <= blocks; b += kAvx512Blocks)
    avx512_blocks<kAvx512Blocks>(lanes, first_block, domain, key, b, out);
  for (; b < blocks; ++b) avx512_blocks<1>(lanes, first_block, domain, key, b, out);
}

void philox_lanes(const std::uint32_t (&lane_counter)[kPhiloxLanes], std::uint32_t first_block, std::uint32_t domain,
                  PhiloxKey key, int blocks, std::uint64_t* out) {
  static const auto form = widest_form(&philox_lanes_avx512, &philox_lanes_avx2, &philox_lanes_plain);
  form(lane_counter, first_block, domain, key, blocks, out);
}

#else

void philox_lanes_avx2(const std::uint32_t (&lane_counter)[kPhiloxLanes], std::uint32_t first_block,
                       std::uint32_t domain, PhiloxKey key, int blocks, std::uint64_t* out) {
  philox_lanes_plain(lane_counter, first_block, domain, key, blocks, out);
}
void philox_lanes_avx512(const std::uint32_t (&lane_counter)[kPhiloxLanes], std::uint32_t first_block,
                         std::uint32_t domain, PhiloxKey key, int blocks, std::uint64_t* out) {
  philox_lanes_plain(lane_counter, first_block, domain, key, blocks, out);
}
void philox_lanes(const std::uint32_t (&lane_counter)[kPhiloxLanes], std::uint32_t first_block, std::uint32_t domain,
                  PhiloxKey key, int blocks, std::uint64_t* out) {
  philox_lanes_plain(lane_counter, first_block, domain, key, blocks, out);
}

#endif

}  // namespace rsmc
