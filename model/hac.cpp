#include "model/hac.h"

#include "base/checked_array.h"
#include "random/noise.h"
#include "random/rnd128.h"

namespace rsmc {

void HAC(const Model& model, double* Y, int N, int& L, int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6,
         int& N7, int& N8, int& N9) {
  // One conversion of the digits each way: RND128 itself is this multiply on the whole state.
  u128 X = state_of_digits(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
  hac(model, Y, N, L, X);
  digits_of_state(X, N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
}

void hac(const Model& model, double* Y, int N, int& L, u128& X) {
  // The four pairs' variates side by side: the same values as one pair after another.
  double u[kHacDraws], psi[kHacDraws / 2];
  hac_draws(model, L, X, u);
  sine_variates(u, psi, kHacDraws / 2);
  hac_state(model, psi, Y, N);
}

void hac_draws(const Model& model, int& L, u128& X, double (&U)[kHacDraws]) {
  hac_structure(model, L);
  rnd128_draw(X, U, kHacDraws);
}

void hac_state(const Model& model, const double* psi, double* Y, int N) {
  Array<double, 1> y("Y", Y, N);
  for (int k = 1; k <= 4; ++k) y(k) = model.initial_sd[k - 1] * psi[k - 1] + model.initial_mean[k - 1];
}

}  // namespace rsmc
