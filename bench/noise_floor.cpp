// The floor F of a full run: the noise of its 10^8 Euler steps, in batches of one trajectory's
// steps, split over THREADS threads (the first argument; all cores the program may run on by
// default), as a run splits its trajectories. The uniforms are made as the second argument says:
//   batched   as the run makes them now (rnd128_draw), the default;
//   stepwise  one generator step and one conversion at a time (rnd128_next), as the run made them
//             when the speed targets were set against this floor.
// Either way the variates are the run's own, through the same sine_variates.

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "random/noise.h"
#include "random/rnd128.h"

namespace {

void draw_stepwise(rsmc::u128& X, double* psi, int N) {
  constexpr int kPairChunk = 128;
  double u[2 * kPairChunk];
  for (int start = 0; start < N; start += kPairChunk) {
    const int n = std::min(kPairChunk, N - start);
    for (int i = 0; i < 2 * n; ++i) u[i] = rsmc::rnd128_next(X);
    rsmc::sine_variates(u, psi + start, n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  constexpr long kVariates = 100'000'000;
  constexpr int kBatch = 100;
  cpu_set_t cpus;
  int threads = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  if (argc > 1) threads = std::atoi(argv[1]);
  const bool stepwise = argc > 2 && std::strcmp(argv[2], "stepwise") == 0;
  if (threads < 1 || argc > 3 || (argc > 2 && !stepwise && std::strcmp(argv[2], "batched") != 0)) {
    std::fprintf(stderr, "usage: rsmc_noise_floor [THREADS] [batched|stepwise]\n");
    return 2;
  }
  const auto draw = stepwise ? draw_stepwise : rsmc::draw_sine_variates;
  std::vector<double> sums(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const long first = kVariates * t / threads;
      const long last = kVariates * (t + 1) / threads;
      rsmc::u128 X = rsmc::rnd128_skip(1, 2 * static_cast<std::uint64_t>(first));
      double psi[kBatch];
      double sum = 0.0;
      for (long i = first; i < last; i += kBatch) {
        const int n = static_cast<int>(std::min<long>(kBatch, last - i));
        draw(X, psi, n);
        for (int k = 0; k < n; ++k) sum += psi[k];
      }
      sums[t] = sum;
    });
  }
  double sum = 0.0;
  for (int t = 0; t < threads; ++t) {
    workers[t].join();
    sum += sums[t];
  }
  std::printf("%.17g\n", sum);
}
