#include "model/coefficients.h"

#include <cmath>

#include "base/checked_array.h"

namespace rsmc {

void DRIFT(const Model& model, int N, double T, const double* Y, double* F, int L) {
  Array<const double, 1> y("Y", Y, N);
  Array<double, 1> f("F", F, N);
  f(1) = y(2);
  double c, s;
  scalar::sin_cos(T, s, c);
  // 0 - Y rather than -Y: a zero state gives +0, as the model is written.
  f(2) = (0.0 - y(1)) + forcing(model, L, c, s);
  f(3) = y(4);
  f(4) = (0.0 - y(3)) + forcing(model, L, c, s);
}

void DIFF(const Model& model, int N, int M, double /*T*/, const double* /*Y*/, double* W1, int /*L*/) {
  Array<double, 2> w1("W1", W1, N, M);
  w1(1, 1) = 0.0;
  w1(2, 1) = model.noise2;
  w1(3, 1) = 0.0;
  w1(4, 1) = model.noise4;
}

}  // namespace rsmc
