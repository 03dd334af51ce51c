// The routines of the trajectory loop one call at a time, and the limit loop's step: the noise of
// one Euler step, which no run can avoid.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine_system/block_loop.h"
#include "engine_system/quick_pass.h"
#include "model/eiler.h"
#include "model/pus_vy.h"
#include "random/noise.h"
#include "random/rnd128.h"
#include "run/start_up.h"
#include "stats/expect12.h"
#include "stats/gist.h"

namespace {

using rsmc::RunState;

using rsmc::kCells;
using rsmc::kComponents;
using rsmc::kInstants;
using rsmc::kSlots;
using rsmc::kStructures;

std::unique_ptr<RunState> started() { return rsmc::start_up(); }

void BM_RND128(benchmark::State& state) {
  int N0 = 1, N1 = 0, N2 = 0, N3 = 0, N4 = 0, N5 = 0, N6 = 0, N7 = 0, N8 = 0, N9 = 0;
  for (auto _ : state) benchmark::DoNotOptimize(rsmc::RND128(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9));
}
BENCHMARK(BM_RND128);

void BM_Rnd128WholeState(benchmark::State& state) {
  rsmc::u128 X = 1;
  for (auto _ : state) benchmark::DoNotOptimize(rsmc::rnd128_next(X));
}
BENCHMARK(BM_Rnd128WholeState);

void BM_LimitStep(benchmark::State& state) {
  rsmc::u128 X = 1;
  for (auto _ : state) {
    const double u1 = rsmc::rnd128_next(X);
    const double u2 = rsmc::rnd128_next(X);
    benchmark::DoNotOptimize(rsmc::sine_variate(u1, u2));
  }
}
BENCHMARK(BM_LimitStep);

// A batch of N values from the stream, per value, as the block loop draws them: the uniforms
// (a trajectory's 100 pairs are 200) and the variates a trajectory's worth at a time.
void BM_Batch(benchmark::State& state, void (*draw)(rsmc::u128&, double*, int)) {
  rsmc::u128 X = 1;
  const int n = static_cast<int>(state.range(0));
  std::vector<double> values(n);
  for (auto _ : state) {
    draw(X, values.data(), n);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK_CAPTURE(BM_Batch, Rnd128Draw, rsmc::rnd128_draw)->Arg(16)->Arg(200)->Arg(256);
BENCHMARK_CAPTURE(BM_Batch, DrawSineVariates, rsmc::draw_sine_variates)->Arg(8)->Arg(100);

void BM_NOISE(benchmark::State& state) {
  int N0 = 1, N1 = 0, N2 = 0, N3 = 0, N4 = 0, N5 = 0, N6 = 0, N7 = 0, N8 = 0, N9 = 0;
  double W[1];
  for (auto _ : state) {
    rsmc::NOISE(W, 1, N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
    benchmark::DoNotOptimize(W[0]);
  }
}
BENCHMARK(BM_NOISE);

void BM_EILER(benchmark::State& state) {
  auto S = started();
  double Y[4] = {0.1, 0.2, 0.3, 0.4};
  double T = 0.0;
  for (auto _ : state) {
    rsmc::EILER(S->model, 4, 1, Y, T, 0.01, 1, S->N0, S->N1, S->N2, S->N3, S->N4, S->N5, S->N6, S->N7, S->N8, S->N9);
    if (T > 1.0) T = 0.0;
  }
  benchmark::DoNotOptimize(Y);
}
BENCHMARK(BM_EILER);

void BM_PUS_VY(benchmark::State& state) {
  auto S = started();
  int L1 = 1;
  double T1 = 0.0;
  int L = 1;
  for (auto _ : state) {
    rsmc::PUS_VY(S->model, S->INTENS, S->V.data, kStructures, L, 0.5, L1, T1, S->N0, S->N1, S->N2, S->N3, S->N4,
                 S->N5, S->N6, S->N7, S->N8, S->N9, S->TOUT);
    L = 3 - L;
    benchmark::DoNotOptimize(T1);
  }
}
BENCHMARK(BM_PUS_VY);

void BM_GIST(benchmark::State& state) {
  auto S = started();
  rsmc::u128 X = 1;
  double Y[4];
  for (auto _ : state) {
    for (double& y : Y) y = rsmc::rnd128_next(X) * 8.0 - 4.0;
    rsmc::GIST(kComponents, kSlots, kCells, kInstants, 1, 3, Y, S->SE1.data, S->sums.P.data);
  }
}
BENCHMARK(BM_GIST);

void BM_EXPECT12(benchmark::State& state) {
  auto S = started();
  const double Y[4] = {0.1, -0.2, 0.3, -0.4};
  int JJ = 1;
  for (auto _ : state) {
    rsmc::EXPECT12(kComponents, kSlots, S->NTIME1, 1 + JJ % 2, JJ, Y, S->sums.YM.data.data(), S->sums.YD.data.data());
    JJ = JJ == S->NTIME1 ? 1 : JJ + 1;
  }
}
BENCHMARK(BM_EXPECT12);

// The quick pass over the draws that finds where each block of trajectories starts, per
// trajectory.
void BM_SkipTrajectories(benchmark::State& state) {
  auto S = started();
  rsmc::u128 X = 1;
  const rsmc::SystemRun run(*S);
  for (auto _ : state) X = rsmc::skip_trajectories(run, S->tr, X, rsmc::kBlockSize);
  benchmark::DoNotOptimize(X);
  state.SetItemsProcessed(state.iterations() * rsmc::kBlockSize);
}
BENCHMARK(BM_SkipTrajectories);

}  // namespace
