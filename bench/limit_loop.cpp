// The work that no full run can avoid: the noise of 10^8 Euler steps, two uniforms, one log, one
// sqrt and one sin each. Its time on a machine is the yardstick L for the speed of a full run.

#include <cstdio>

#include "random/noise.h"
#include "random/rnd128.h"

int main() {
  rsmc::u128 X = 1;
  double sum = 0.0;
  for (int i = 0; i < 100'000'000; ++i) {
    const double u1 = rsmc::rnd128_next(X);
    const double u2 = rsmc::rnd128_next(X);
    sum += rsmc::sine_variate(u1, u2);
  }
  std::printf("%.17g\n", sum);
}
