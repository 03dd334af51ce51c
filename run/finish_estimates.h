#pragma once

#include <memory>
#include <string>

#include "run/run_state.h"

namespace rsmc {

// The estimates of a finished run, every one divided by all NTRAJ trajectories. The sums they come
// from keep their meaning; the cell widths stay in the run state's HSE1.
struct Estimates {
  explicit Estimates(const RunState& S);

  // YM(k, i, m), YD, YC, YQ: the partial raw moments E[Y(k)^j·1{L = i}] at grid point m, j = 1..4
  // (YC and YQ only for a run with TABLES, sized 0 otherwise).
  Sized<double, 3> YM{"YM"};
  Sized<double, 3> YD{"YD"};
  Sized<double, 3> YC{"YC"};
  Sized<double, 3> YQ{"YQ"};
  // PL(i, m): the probability of structure i at grid point m.
  Sized<double, 2> PL{"PL"};
  // P(k, i, j, l): the partial density of component k in slot i at instant j, in cell l.
  Histograms P{"P"};
};

// Turns the sums of S into estimates: PL = TTNL/NTRAJ, the moment sums divided by NTRAJ, the counts
// P multiplied by the density factor 1/(NTRAJ·HSE1) of their component.
std::unique_ptr<Estimates> finish_estimates(const RunState& S);

// The first moment estimate of E that is not finite, named with its time and value ("E[Y2^2] at
// t = 0.5 is inf"), or an empty text when every one is: a value beyond double precision in the
// model or the initial state, which no file may show as a result.
std::string non_finite_estimate(const RunState& S, const Estimates& E);

// The estimates of a linear model's run S in the six files' shape: Y1 and Y2 (Y3 and Y4 where the
// model has them) in its structures, the slot of all trajectories the system's last, and the
// histograms of Y1 and Y2. For a model with six files (six_files_of).
std::unique_ptr<Estimates> finish_linear_estimates(const RunState& S);

// The first moment of a linear model's run S that is not finite, as non_finite_estimate names it
// (the first two powers alone for a run without tables), or an empty text.
std::string linear_non_finite_estimate(const RunState& S);

}  // namespace rsmc
