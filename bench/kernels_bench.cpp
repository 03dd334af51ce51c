// The vector kernels of the two engines' normals, per variate: the system engine's Box-Muller
// sines as its block loop calls them (in the form the processor's widest vectors choose; a build
// with RSMC_NO_AVX512 times the AVX2 form on a processor with AVX-512), and the fast engine's
// pairs in the AVX2 form of its trajectories, and the Philox words they come from.

// Vectors are passed only to routines inlined into the one that makes them.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/instruction_sets.h"
#include "elementary/fast_normal.h"
#include "elementary/log_sin.h"
#include "random/philox.h"
#include "random/rnd128.h"

namespace {

void BM_BoxMullerSines(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> U(2 * static_cast<std::size_t>(n)), psi(static_cast<std::size_t>(n));
  rsmc::u128 X = 1;
  for (double& u : U) u = rsmc::rnd128_next(X);
  for (auto _ : state) {
    rsmc::box_muller_sines(U.data(), 6.283185307179586, psi.data(), n);
    benchmark::DoNotOptimize(psi.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BoxMullerSines)->Arg(100)->Arg(1000);

// The fast engine's Philox words for eight trajectories' grid normals (26 blocks of four words
// each at the system's 100 steps), per word, in the form the processor's widest vectors choose.
void BM_PhiloxLanes(benchmark::State& state) {
  constexpr int kGridBlocks = 26;
  std::vector<std::uint64_t> words(kGridBlocks * 4 * rsmc::kPhiloxLanes);
  std::uint32_t n[rsmc::kPhiloxLanes] = {0, 1, 2, 3, 4, 5, 6, 7};
  for (auto _ : state) {
    rsmc::philox_lanes(n, 0, 1, {5, 0}, kGridBlocks, words.data());
    benchmark::DoNotOptimize(words.data());
    for (std::uint32_t& c : n) c += rsmc::kPhiloxLanes;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words.size()));
}
BENCHMARK(BM_PhiloxLanes);

#if RSMC_X86_FORMS
constexpr int kBlocks = 64;  // as many blocks of four words as a fast engine's trajectory takes

RSMC_AVX2 void fast_normals_avx2(const std::uint64_t* words, double* z) {
  rsmc::lanes::block_normals<true>(words, kBlocks, [z](int q) { return &z[q * 8]; });
}

void BM_FastNormalsAvx2(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("this processor has no AVX2");
    return;
  }
  std::vector<std::uint64_t> words(kBlocks * 32);
  std::uint64_t x = 1;
  for (std::uint64_t& w : words) w = (x = x * 6364136223846793005u + 1442695040888963407u) >> 32;
  std::vector<double> z(words.size());
  for (auto _ : state) {
    fast_normals_avx2(words.data(), z.data());
    benchmark::DoNotOptimize(z.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(z.size()));
}
BENCHMARK(BM_FastNormalsAvx2);
#endif

}  // namespace
