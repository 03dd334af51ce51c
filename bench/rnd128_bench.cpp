/*
 * Times one rsmc::RND128 call per iteration, on ten variables set up before the timed loop.
 */
#include <benchmark/benchmark.h>

#include "random/rnd128.h"

namespace {

void BM_RND128(benchmark::State& state) {
  int N0 = 1, N1 = 0, N2 = 0, N3 = 0, N4 = 0, N5 = 0, N6 = 0, N7 = 0, N8 = 0, N9 = 0;
  // DoNotOptimize keeps the compiler from discarding the otherwise unused result.
  for (auto _ : state) benchmark::DoNotOptimize(rsmc::RND128(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9));
}
BENCHMARK(BM_RND128);

}  // namespace
