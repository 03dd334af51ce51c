#pragma once

#include <algorithm>
#include <iterator>

#include "base/checked_array.h"
#include "model/coefficients.h"
#include "model/pus_vy.h"
#include "run/grid.h"
#include "run/run_state.h"

namespace rsmc {

// What the block loop, its steps and its quick pass read of the run at every trajectory, copied
// from it once per segment, so that the layout of no type shared with the rest of the program
// decides their speed: the grid, the switching rule, rates and horizon, the histograms' edges and
// instants. The model in force is the run's, through the grid.
struct SystemRun {
  explicit SystemRun(const RunState& S)
      : grid(S), INTENS(S.INTENS), TOUT(S.TOUT), H0(S.H0), NTIME1(S.NTIME1), TABLES(S.TABLES) {
    std::copy(std::begin(S.V.data), std::end(S.V.data), std::begin(V.data));
    std::copy(std::begin(S.SE1.data), std::end(S.SE1.data), std::begin(SE1.data));
    std::copy(std::begin(S.NP.data), std::end(S.NP.data), std::begin(NP.data));
  }
  const Model& model() const { return grid.model; }

  Grid grid;
  SwitchingRule INTENS;  // the switching rule
  double TOUT;           // the horizon
  double H0;             // the grid step
  int NTIME1;            // grid points
  bool TABLES;           // the histograms of every component, for the tables
  Fixed<double, kStructures, kStructures> V{"V"};       // the constant rates, as start-up made them
  Fixed<double, kComponents, kCellExtent> SE1{"SE1"};   // the cells' edges
  Fixed<int, kInstants> NP{"NP"};                       // the histogram instants' grid points
};

}  // namespace rsmc
