// The program's scalar exp, log, sin and cos against the C library's, per call, on arguments of
// the ranges the simulation gives them: the search's uniforms for log, -rate·t for exp, times and
// rate·t for sin and cos, and large arguments, whose reduction takes the long way.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "elementary/scalar.h"
#include "random/rnd128.h"

namespace {

std::vector<double> arguments(double lo, double hi) {
  std::vector<double> x(1024);
  rsmc::u128 X = 1;
  for (double& v : x) v = lo + (hi - lo) * rsmc::rnd128_next(X);
  return x;
}

// Through a pointer, for both alike.
void BM_Calls(benchmark::State& state, double (*F)(double), double lo, double hi) {
  const std::vector<double> x = arguments(lo, hi);
  for (auto _ : state) {
    double sum = 0.0;
    for (double v : x) sum += F(v);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}

double c_exp(double x) { return std::exp(x); }
double c_log(double x) { return std::log(x); }
double c_sin(double x) { return std::sin(x); }
double c_cos(double x) { return std::cos(x); }

BENCHMARK_CAPTURE(BM_Calls, own_exp, rsmc::scalar::exp, -10.0, 0.0);
BENCHMARK_CAPTURE(BM_Calls, c_exp, c_exp, -10.0, 0.0);
BENCHMARK_CAPTURE(BM_Calls, own_log, rsmc::scalar::log, 0.0, 1.0);
BENCHMARK_CAPTURE(BM_Calls, c_log, c_log, 0.0, 1.0);
BENCHMARK_CAPTURE(BM_Calls, own_sin, rsmc::scalar::sin, 0.0, 10.0);
BENCHMARK_CAPTURE(BM_Calls, c_sin, c_sin, 0.0, 10.0);
BENCHMARK_CAPTURE(BM_Calls, own_cos, rsmc::scalar::cos, 0.0, 10.0);
BENCHMARK_CAPTURE(BM_Calls, c_cos, c_cos, 0.0, 10.0);
BENCHMARK_CAPTURE(BM_Calls, own_sin_large, rsmc::scalar::sin, 1e6, 1e22);
BENCHMARK_CAPTURE(BM_Calls, c_sin_large, c_sin, 1e6, 1e22);

}  // namespace
