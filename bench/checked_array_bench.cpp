// The subscript check against plain indexing, in the access pattern of the histogram scan: a
// loop over cells comparing with edges, whose bounds the compiler knows to be in range.

#include <benchmark/benchmark.h>

#include <vector>

#include "base/checked_array.h"

namespace {

constexpr int NS = 4;
constexpr int NSE = 100;

std::vector<double> edges() {
  std::vector<double> e(NS * (NSE + 1));
  for (int i = 0; i < NS; ++i)
    for (int l = 0; l <= NSE; ++l) e[i + NS * l] = -4.0 + 0.08 * l;
  return e;
}

void BM_Unchecked(benchmark::State& state) {
  const std::vector<double> e = edges();
  std::vector<double> counts(NS * NSE);
  const double y[NS] = {-1.0, 0.5, 2.0, 3.9};
  for (auto _ : state) {
    const double* se1 = e.data();
    double* p = counts.data();
    for (int i = 0; i < NS; ++i)
      for (int j = 0; j < NSE; ++j)
        if (se1[i + NS * j] <= y[i] && y[i] < se1[i + NS * (j + 1)]) p[i + NS * j] += 1.0;
    benchmark::DoNotOptimize(counts.data());
  }
}
BENCHMARK(BM_Unchecked);

void BM_Checked(benchmark::State& state) {
  std::vector<double> e = edges();
  std::vector<double> counts(NS * NSE);
  double y_storage[NS] = {-1.0, 0.5, 2.0, 3.9};
  for (auto _ : state) {
    rsmc::Array<const double, 1> y("Y", y_storage, NS);
    rsmc::Array<const double, 2> se1("SE1", e.data(), NS, NSE + 1);
    rsmc::Array<double, 2> p("P", counts.data(), NS, NSE);
    for (int i = 1; i <= NS; ++i)
      for (int j = 1; j <= NSE; ++j)
        if (se1(i, j) <= y(i) && y(i) < se1(i, j + 1)) p(i, j) = p(i, j) + 1.0;
    benchmark::DoNotOptimize(counts.data());
  }
}
BENCHMARK(BM_Checked);

}  // namespace
