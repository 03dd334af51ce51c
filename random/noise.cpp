#include "random/noise.h"

#include <cmath>

#include "output/checked_array.h"
#include "random/rnd128.h"

namespace rsmc {

void NOISE(double* W, int N, int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6, int& N7,
           int& N8, int& N9) {
  Array<double, 1> w("W", W, N);
  const int K = N / 2;
  for (int i = 1; i <= K; ++i) {
    const double u1 = RND128(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
    const double u2 = RND128(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double theta = kAngle * u2;
    w(2 * i - 1) = r * std::sin(theta);
    w(2 * i) = r * std::cos(theta);
  }
  if (2 * K == N) return;
  const double u1 = RND128(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
  const double u2 = RND128(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
  w(N) = sine_variate(u1, u2);
}

}  // namespace rsmc
