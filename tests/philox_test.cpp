/*
 * Holds the program's Philox generator to the Random123 library bit for bit, then holds each batch
 * form to the program's own scalar function. The order matters for reading a failure: the batch
 * tests take philox4x32_10 as their truth, so they mean little while the first test fails. The
 * batch tests share one checker, which receives the form as a function pointer.
 */
#include "random/philox.h"

#include <Random123/philox.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace rsmc::test {
namespace {

PhiloxCounter reference(const PhiloxCounter& c, const PhiloxKey& k) {
  r123::Philox4x32 rng;
  const r123::Philox4x32::ctr_type ctr = {{c[0], c[1], c[2], c[3]}};
  const r123::Philox4x32::key_type key = {{k[0], k[1]}};
  const auto r = rng(ctr, key);
  return {r[0], r[1], r[2], r[3]};
}

// The known answers published with the generator, and the reference implementation's own bits over
// counters and keys from all over their range.
TEST(Philox, GivesTheReferenceBits) {
  struct Known {
    PhiloxCounter counter;
    PhiloxKey key;
    PhiloxCounter bits;
  };
  const Known known[] = {
      {{0, 0, 0, 0}, {0, 0}, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
      {{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff}, {0xffffffff, 0xffffffff}, {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
      {{0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344}, {0xa4093822, 0x299f31d0}, {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}},
  };
  for (const Known& k : known) {
    EXPECT_EQ(philox4x32_10(k.counter, k.key), k.bits);
    EXPECT_EQ(reference(k.counter, k.key), k.bits);
  }
  std::uint64_t x = 0x9E3779B97F4A7C15;
  for (int i = 0; i < 10000; ++i) {
    // The upper half of the 64-bit state is taken because the low bits of such a generator have
    // short periods. Braced initialisers run left to right, so the inputs are the same on every
    // run.
    auto next = [&] { return static_cast<std::uint32_t>((x = x * 6364136223846793005 + 1442695040888963407) >> 32); };
    const PhiloxCounter c = {next(), next(), next(), next()};
    const PhiloxKey k = {next(), next()};
    ASSERT_EQ(philox4x32_10(c, k), reference(c, k)) << "counter " << i;
  }
}

// A form of the eight-lane batch gives the scalar form's bits in the stated places, for one block and
// several, with a block counter that wraps.
using Form = void (*)(const std::uint32_t (&)[kPhiloxLanes], std::uint32_t, std::uint32_t, PhiloxKey, int, std::uint64_t*);

void expect_scalar_bits(Form form) {
  const std::uint32_t lanes[kPhiloxLanes] = {0, 1, 7, 999999, 0x80000000, 0xfffffffe, 0xffffffff, 12345};
  const PhiloxKey key = {17, 0xdeadbeef};
  // The block counter starts at 0xfffffff0, so only 26 blocks wrap it: block 16 has counter 0.
  for (const int blocks : {1, 2, 7, 26}) {
    std::vector<std::uint64_t> expected(static_cast<std::size_t>(blocks) * 4 * kPhiloxLanes);
    for (int b = 0; b < blocks; ++b)
      for (int j = 0; j < kPhiloxLanes; ++j) {
        const PhiloxCounter w = philox4x32_10({lanes[j], 0xfffffff0u + static_cast<std::uint32_t>(b), 2, 0}, key);
        // Word i of block b in lane j, widened with a zero upper half: b = 1, i = 2, j = 3 lands
        // at 6·8 + 3 = 51.
        for (int i = 0; i < 4; ++i) expected[(4 * b + i) * kPhiloxLanes + j] = w[i];
      }
    // The fill exceeds 32 bits, so a skipped word cannot pass for a result; the 8 extra words
    // catch an overrun.
    std::vector<std::uint64_t> got(expected.size() + 8, 0xAAAAAAAAAAAAAAAA);
    form(lanes, 0xfffffff0u, 2, key, blocks, got.data());
    EXPECT_EQ(std::vector(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected)
        << blocks << " blocks";
    for (std::size_t i = expected.size(); i < got.size(); ++i) EXPECT_EQ(got[i], 0xAAAAAAAAAAAAAAAA) << "written past the end";
  }
}

TEST(Philox, TheLanesOneCounterAtATimeGiveTheScalarBits) { expect_scalar_bits(&philox_lanes_plain); }
TEST(Philox, TheProgramsChoiceOfLanesGivesTheScalarBits) { expect_scalar_bits(&philox_lanes); }

TEST(Philox, TheAvx2LanesGiveTheScalarBits) {
  // The check must precede the call, since an unsupported instruction would kill the whole test
  // process.
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this processor has no AVX2";
  expect_scalar_bits(&philox_lanes_avx2);
}

TEST(Philox, TheAvx512LanesGiveTheScalarBits) {
  if (!__builtin_cpu_supports("avx512f")) GTEST_SKIP() << "this processor has no AVX-512";
  expect_scalar_bits(&philox_lanes_avx512);
}

}  // namespace
}  // namespace rsmc::test
