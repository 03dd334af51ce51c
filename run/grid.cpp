/*
 * Tabulates the grid's times by running sum, then locates an instant by a proportional guess
 * corrected against those stored times.
 */
#include "run/grid.h"

#include <algorithm>
#include <cmath>

#include "elementary/scalar.h"

namespace rsmc {

Grid::Grid(const RunState& S)
    : model(S.model), steps(S.NTIME1 - 1), points(S.NTIME1), H0(S.H0), sqrt_h0(std::sqrt(S.H0)), steps_per_unit(1.0 / S.H0),
      T(steps), end(steps), cos_T(steps), sin_T(steps), g(static_cast<std::size_t>(steps) * kStructures) {
  double t = 0.0;
  for (int k = 0; k < steps; ++k) {
    T[k] = t;
    scalar::sin_cos(t, sin_T[k], cos_T[k]);
    for (int L = 1; L <= kStructures; ++L) g[static_cast<std::size_t>(L - 1) * steps + k] = forcing(model, L, cos_T[k], sin_T[k]);
    t = t + H0;
    end[k] = t;
  }
}

int Grid::step_holding(double T1, int from) const {
  // Negated so that NaN also yields steps; past this test the forward scan must stop by the last
  // step.
  if (!(T1 < last())) return steps;
  int k = std::clamp(step_near(T1), from, steps - 1);
  while (k > from && end[k - 1] > T1) --k;
  while (!(end[k] > T1)) ++k;
  // An instant equal to a step's end has moved on to the next step, whose strict start rejects it.
  return inside_step(T[k], T1, H0) ? k : steps;
}

int Grid::step_near(double T1) const {
  return T1 < last() ? std::min(static_cast<int>(T1 * steps_per_unit), steps - 1) : steps;
}

}  // namespace rsmc
