#pragma once

#include <cstdint>

#include "base/checked_array.h"
#include "model/coefficients.h"
#include "model/linear_model.h"
#include "model/pus_vy.h"
#include "run/run_config.h"
#include "run/run_sums.h"

namespace rsmc {

// The variables of the trajectory being simulated. The plain loop keeps one in the run state; each
// thread of the fast path, and the quick pass over the draws, carries one of its own.
struct Trajectory {
  double T = 0.0;   // the time reached
  double H = 0.0;   // the length of the coming Euler call
  double TE = 0.0;  // the end of a grid step that is split at switching instants
  int L = 0;        // the structure in force
  // The structure the next switch leads to. The switching routine leaves it as it is when it
  // chooses no structure (a target uniform of exactly 1.0); starting from structure 1 means "no
  // switch yet", which makes such a candidate one with zero intensity, rejected.
  int L1 = 1;
  double T1 = 0.0;  // the next switching instant
  int JJ = 0;       // the grid point that the current grid step reaches
};

// Everything the run owns from start to end: its parameters and model, fixed at start-up, the
// current trajectory, the generator state, the tables and the sums. Built by start-up (start_up.h)
// from the run's options: the sums sized along the grid and zero, the tables filled. A copy
// carries the sums with it: the later segments copy a state taken while its sums were zero.
struct RunState {
  explicit RunState(const RunOptions& options);

  // Run parameters, fixed at start-up from the configuration.
  std::int64_t NTRAJ;     // trajectories in the run
  SwitchingRule INTENS;   // the switching rule
  double H0;              // the grid step
  double TOUT;            // the horizon
  int NSTEP;              // grid steps, TOUT / H0
  int NTIME1;             // grid points, NSTEP + 1
  std::uint32_t KSTREAM;  // the stream: 0 is the system's (see segment_start)
  // The run also keeps the third and fourth power sums YC and YQ and the histograms of every
  // component, for the tables. The six files need neither.
  bool TABLES;
  Model model;  // the model in force

  std::int64_t ITRAJ = 0;  // the trajectory being simulated, from 1
  Trajectory tr;           // its variables, in the plain loop

  // Generator state: base-2^13 digits of a 128-bit integer, least significant first.
  int N0 = 0, N1 = 0, N2 = 0, N3 = 0, N4 = 0, N5 = 0, N6 = 0, N7 = 0, N8 = 0, N9 = 0;

  // V(i, j): the constant rate of the switch i -> j, the model's; V(i, i): the total rate of
  // leaving i. Built from the model at start-up, in the form the switching routine takes.
  Fixed<double, kStructures, kStructures> V{"V"};
  // The state of the current trajectory in the plain loop.
  Fixed<double, kComponents> Y{"Y"};
  // The cell width of each component.
  Fixed<double, kComponents> HSE1{"HSE1"};
  // SE1(k, l): the left edge of cell l of component k, l = 1..kCells + 1.
  Fixed<double, kComponents, kCellExtent> SE1{"SE1"};
  // NP(j): the grid point of histogram instant j.
  Fixed<int, kInstants> NP{"NP"};
  // The sums over the trajectories simulated so far.
  RunSums sums;
  // Which engine simulates the trajectories, and the trajectories of a segment (see segments.h):
  // run parameters too, last, so that the fields the loops read at every step keep their places.
  Engine ENGINE;
  std::int64_t SEGLEN;
  // A model that is not of the system's form runs on the engines' linear-model loops (see
  // engine_system/linear_loop.h), with the sums sized for it.
  bool GENERAL;
  LinearModel linear;
  DensityChoice densities;
  Scheme SCHEME;  // Euler's, or (GENERAL always) the exact transition
};

}  // namespace rsmc
