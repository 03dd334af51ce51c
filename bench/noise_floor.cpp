// The program's own noise floor F': the noise of a full run's 10^8 Euler steps as the run draws
// it (draw_sine_variates), in batches of one trajectory's steps, split over THREADS threads (the
// argument; all cores the program may run on by default), as a run splits its trajectories. The
// fixed yardstick F, which does not move with the program, is ../shared/yardstick/noise_floor.cpp.

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "random/noise.h"
#include "random/rnd128.h"

int main(int argc, char** argv) {
  constexpr long kVariates = 100'000'000;
  constexpr int kBatch = 100;
  cpu_set_t cpus;
  int threads = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  if (argc > 1) threads = std::atoi(argv[1]);
  if (threads < 1 || argc > 2) {
    std::fprintf(stderr, "usage: rsmc_noise_floor [THREADS]\n");
    return 2;
  }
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
        rsmc::draw_sine_variates(X, psi, n);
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
