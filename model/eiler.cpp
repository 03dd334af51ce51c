#include "model/eiler.h"

#include <cmath>

#include "base/checked_array.h"
#include "model/coefficients.h"
#include "random/noise.h"

namespace rsmc {

void EILER(const Model& model, int N, int M, double* Y, double& T, double H, int L, int& N0, int& N1, int& N2, int& N3,
           int& N4, int& N5, int& N6, int& N7, int& N8, int& N9) {
  double w1[4], w2[4], w5[4], psi[1];
  check_model_extents(N, M);
  Array<double, 1> y("Y", Y, N);
  Array<double, 1> W1("W1", w1, N);
  Array<double, 1> W2("W2", w2, N);
  Array<double, 2> W5("W5", w5, N, M);
  Array<double, 1> PSI("PSI", psi, M);

  DRIFT(model, N, T, Y, w1, L);
  NOISE(psi, M, N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
  DIFF(model, N, M, T, Y, w5, L);
  const double SH = std::sqrt(H);
  for (int i = 1; i <= N; ++i) W2(i) = y(i) + (H * W1(i));
  for (int i = 1; i <= N; ++i) {
    y(i) = W2(i);
    for (int j = 1; j <= M; ++j) y(i) = y(i) + ((SH * W5(i, j)) * PSI(j));
  }
  T = T + H;
}

void check_model_extents(int N, int M) {
  // The work arrays have the model's extents, 4 components and 1 noise input. Larger extents end
  // the run as the first element beyond these arrays would; smaller ones end it in DRIFT or DIFF.
  if (M > 1) subscript_fail(2, 1, "PSI", M, 1);
  if (N > 4) subscript_fail(2, 1, "W1", N, 4);
}

}  // namespace rsmc
