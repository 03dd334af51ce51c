// The cost of one exact transition over an arbitrary τ, as a split step computes it: n components
// in damped oscillators, n/2 Wiener processes, a forcing of two harmonics of different frequencies
// (four forcing states), τ within a grid step of 0.01.
#include <benchmark/benchmark.h>

#include "model/coefficients.h"
#include "model/exact_transition.h"
#include "model/linear_model.h"

namespace rsmc {
namespace {

LinearModel oscillators(int n) {
  LinearModel m;
  m.n = n;
  m.K = 1;
  m.r = n / 2;
  Dynamics& d = m.in[0];
  for (int i = 0; i + 1 < n; i += 2) {
    d.A[i][i + 1] = 1.0;
    d.A[i + 1][i] = -1.0 - 0.1 * i;
    d.A[i + 1][i + 1] = -0.2;
    d.G[i + 1][i / 2] = 0.1;
  }
  d.terms = 2;
  d.term[0] = {Shape::cos, 1.0, {}};
  d.term[1] = {Shape::sin, 2.0, {}};
  for (int i = 0; i < n; ++i) d.term[0].c[i] = d.term[1].c[i] = 0.5;
  return m;
}

void BM_ExactTransition(benchmark::State& state) {
  const LinearModel m = oscillators(static_cast<int>(state.range(0)));
  double tau = 0.001;
  for (auto _ : state) {
    Transition tr = exact_transition(m, 1, tau);
    benchmark::DoNotOptimize(tr);
    tau = tau < 0.0095 ? tau + 0.000713 : 0.001;
  }
}
BENCHMARK(BM_ExactTransition)->Arg(2)->Arg(4)->Arg(8);

// The same parts from the structure's series over the grid step.
void BM_TransitionSeries(benchmark::State& state) {
  const LinearModel m = oscillators(static_cast<int>(state.range(0)));
  const TransitionSeries series(m, 1, 0.01);
  double tau = 0.001;
  for (auto _ : state) {
    Transition tr = series.at(tau);
    benchmark::DoNotOptimize(tr);
    tau = tau < 0.0095 ? tau + 0.000713 : 0.001;
  }
}
BENCHMARK(BM_TransitionSeries)->Arg(2)->Arg(4)->Arg(8);

void BM_TransitionMean(benchmark::State& state) {
  const LinearModel m = oscillators(static_cast<int>(state.range(0)));
  const Transition tr = exact_transition(m, 1, 0.01);
  double y[kMostComponents] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}, f[kMostForcingStates];
  forcing_state(m, 1, 0.37, f);
  for (auto _ : state) {
    transition_mean(tr, y, f, y);
    benchmark::DoNotOptimize(y);
  }
}
BENCHMARK(BM_TransitionMean)->Arg(2)->Arg(4)->Arg(8);

// A whole split step as linear_exact takes it: the forcing states after Δ, the transition over τ
// and the state advanced by it, in the system's model (0) or in n oscillators. By the series in
// one go, and (FromParts) from the parts of at(τ) as they are tested.
LinearModel split_model(int n) { return n == 0 ? linear_of(Model{}) : oscillators(n); }
constexpr double kZ[kMostComponents] = {0.3, -1.2, 0.7, 0.1, -0.4, 0.9, 1.1, -0.2};

void BM_SplitStep(benchmark::State& state) {
  const LinearModel m = split_model(static_cast<int>(state.range(0)));
  const TransitionSeries series(m, 1, 0.1);
  double y[kMostComponents] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}, f0[kMostForcingStates];
  forcing_state(m, 1, 0.3, f0);
  double tau = 0.001;
  for (auto _ : state) {
    series.advance_after(tau, 0.1 - tau, f0, kZ, kMostComponents, y);
    benchmark::DoNotOptimize(y);
    tau = tau < 0.095 ? tau + 0.00713 : 0.001;
  }
}
BENCHMARK(BM_SplitStep)->Arg(0)->Arg(2)->Arg(4)->Arg(8);

void BM_SplitStepFromParts(benchmark::State& state) {
  const LinearModel m = split_model(static_cast<int>(state.range(0)));
  const TransitionSeries series(m, 1, 0.1);
  double y[kMostComponents] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}, f0[kMostForcingStates], f[kMostForcingStates];
  forcing_state(m, 1, 0.3, f0);
  double tau = 0.001;
  for (auto _ : state) {
    series.forcing_after(0.1 - tau, f0, f);
    const Transition tr = series.at(tau);
    transition_mean(tr, y, f, y);
    for (int i = 0; i < tr.n; ++i)
      for (int j = 0; j < tr.rank; ++j) y[i] = y[i] + tr.L[i][j] * kZ[j];
    benchmark::DoNotOptimize(y);
    tau = tau < 0.095 ? tau + 0.00713 : 0.001;
  }
}
BENCHMARK(BM_SplitStepFromParts)->Arg(0)->Arg(2)->Arg(4)->Arg(8);

}  // namespace
}  // namespace rsmc
