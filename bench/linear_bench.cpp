// The cost of one trajectory-step of a linear model on each engine: n components in two
// structures with a switch each way, n/2 Wiener processes, damped oscillators, a forcing of two
// harmonics, 2000 trajectories of 100 steps on one thread, 40 000 on all the cores the process may
// run on.
#include <benchmark/benchmark.h>

#include "engine_fast/linear_fast.h"
#include "engine_system/block_loop.h"
#include "engine_system/linear_loop.h"
#include "run/start_up.h"

namespace rsmc {
namespace {

constexpr int kTrajectories = 2000;

RunOptions linear_options(int n, Engine engine) {
  RunOptions o;
  o.trajectories = kTrajectories;
  o.engine = engine;
  o.tables = true;
  o.general = true;
  LinearModel& m = o.linear;
  m = LinearModel{};
  m.n = n;
  m.K = 2;
  m.r = n / 2 > 0 ? n / 2 : 1;
  for (int k = 0; k < m.K; ++k) {
    Dynamics& d = m.in[k];
    for (int i = 0; i + 1 < n; i += 2) {
      d.A[i][i + 1] = 1.0;
      d.A[i + 1][i] = -1.0 - 0.1 * i;
      d.A[i + 1][i + 1] = k == 0 ? -0.2 : 0.0;
      d.G[i + 1][i / 2] = 0.1;
    }
    d.terms = 2;
    d.term[0] = {Shape::cos, 1.0, {}};
    d.term[1] = {Shape::sin, 2.0, {}};
    for (int i = 0; i < n; ++i) d.term[0].c[i] = d.term[1].c[i] = 0.5;
    d.factor = k == 0 ? 1.0 : -1.0;
  }
  for (int i = 0; i < n; ++i) m.sd0[i] = m.R0[i][i] = 1.0;
  m.p0[0] = 1.0;
  m.law[0][1] = {0.0, 0.5, 1.0, 0.5};
  m.law[1][0] = {0.3, 0.0, 0.0, 0.3};
  DensityChoice& d = o.densities;
  d.count = n;
  for (int i = 0; i < n; ++i) d.component[i] = i + 1;
  d.instants = 6;
  for (int j = 0; j < 6; ++j) d.at[j] = 0.2 * j;
  return o;
}

// range(0) components, on range(1) threads (0: one for each core the process may run on).
void BM_LinearStep(benchmark::State& state, Engine engine) {
  RunOptions options = linear_options(static_cast<int>(state.range(0)), engine);
  const int threads = state.range(1) == 0 ? thread_count() : static_cast<int>(state.range(1));
  if (threads > 1) options.trajectories *= 20;
  for (auto _ : state) {
    auto S = start_up(options);
    if (engine == Engine::fast)
      linear_fast_loop(*S, threads);
    else
      linear_trajectory_loop(*S, threads);
    benchmark::DoNotOptimize(S->sums.YM.data.data());
  }
  // Items: trajectory-steps, so that the rate's inverse is the cost of one.
  state.SetItemsProcessed(state.iterations() * options.trajectories * 100);
}

BENCHMARK_CAPTURE(BM_LinearStep, system, Engine::system)
    ->ArgsProduct({{2, 4, 8}, {1}})
    ->Args({4, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LinearStep, fast, Engine::fast)
    ->ArgsProduct({{2, 4, 8}, {1}})
    ->Args({4, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace rsmc
