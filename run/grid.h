#pragma once

#include <vector>

#include "model/coefficients.h"
#include "run/run_state.h"

namespace rsmc {

// Whether the instant T1 lies strictly inside the step of length H from T. Both comparisons
// strict: an instant at the step's start or end falls inside no step, and an infinite or NaN
// instant never does.
inline bool inside_step(double T, double T1, double H) { return T < T1 && T1 < T + H; }

// The grid of a run as every trajectory that has not switched yet meets it: the time at the start
// of each step is the running sum of H0, the same in every such trajectory, and so is the forcing
// of each structure there. Built once per run (or segment) from its state; the engines read it.
struct Grid {
  explicit Grid(const RunState& S);

  // The forcing of structure L at the start of step k (from 0). A structure's steps lie side by
  // side, as a trajectory that keeps its structure reads them.
  double forcing_at(int L, int k) const { return g[static_cast<std::size_t>(L - 1) * steps + k]; }

  // The time after the last step: a switching instant at or beyond it (or NaN) falls inside no step.
  double last() const { return end[steps - 1]; }

  // The first step from FROM on whose end lies beyond T1, if T1 lies strictly inside it
  // (inside_step); steps when none does (T1 beyond the grid, on a grid point, or NaN). T1's place in
  // proportion to the grid is a guess that the stored ends correct.
  int step_holding(double T1, int from = 0) const;
  // About the step that holds T1 >= 0, from 0; steps for T1 beyond the grid or NaN.
  int step_near(double T1) const;

  const Model& model;  // the run's
  int steps;           // NTIME1 - 1
  int points;          // NTIME1
  double H0;
  double sqrt_h0;
  double steps_per_unit;
  std::vector<double> T;             // the start of step k, from 0
  std::vector<double> end;           // its end, T[k] + H0, the start of step k + 1
  std::vector<double> cos_T, sin_T;  // of T[k]
  std::vector<double> g;             // the forcing, at forcing_at
};

}  // namespace rsmc
