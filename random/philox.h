#pragma once

#include <array>
#include <cstdint>

namespace rsmc {

// Philox4x32-10, the counter-based generator of Salmon, Moraes, Dror and Shaw (2011): a 128-bit
// counter and a 64-bit key give 128 random bits through ten rounds of 32x32-bit products. Every
// output depends on its counter and key alone, so that any number of them can be formed in any
// order, on any number of threads, and give the same bits.
using PhiloxCounter = std::array<std::uint32_t, 4>;
using PhiloxKey = std::array<std::uint32_t, 2>;

PhiloxCounter philox4x32_10(PhiloxCounter counter, PhiloxKey key);

// Trajectories side by side in the fast engine's vectors.
inline constexpr int kPhiloxLanes = 8;

// The words of BLOCKS consecutive counters for eight lanes at once: lane j takes the counters
// (lane_counter[j], first_block + b, domain, 0) for b = 0..BLOCKS-1, and word i of block b lands
// at out[(4·b + i)·8 + j], one word to a 64-bit integer, the form in which vector lanes of 64 bits
// take them up. The same bits as philox4x32_10 counter by counter, in whatever instruction set
// the processor offers.
void philox_lanes(const std::uint32_t (&lane_counter)[kPhiloxLanes], std::uint32_t first_block, std::uint32_t domain,
                  PhiloxKey key, int blocks, std::uint64_t* out);

// The same one counter at a time: the form that the processors without AVX2 run, and that tests
// hold the others to.
void philox_lanes_plain(const std::uint32_t (&lane_counter)[kPhiloxLanes], std::uint32_t first_block,
                        std::uint32_t domain, PhiloxKey key, int blocks, std::uint64_t* out);
// The AVX2 form, for tests on a processor that has it (the program chooses for itself).
void philox_lanes_avx2(const std::uint32_t (&lane_counter)[kPhiloxLanes], std::uint32_t first_block,
                       std::uint32_t domain, PhiloxKey key, int blocks, std::uint64_t* out);
// The AVX-512 form, likewise.
void philox_lanes_avx512(const std::uint32_t (&lane_counter)[kPhiloxLanes], std::uint32_t first_block,
                         std::uint32_t domain, PhiloxKey key, int blocks, std::uint64_t* out);

}  // namespace rsmc
