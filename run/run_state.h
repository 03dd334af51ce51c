#pragma once

#include <cstdint>

#include "base/checked_array.h"
#include "model/coefficients.h"

namespace rsmc {

// The extents the run's fixed arrays are declared with: at most kCellExtent - 1 histogram cells
// (NSE), kInstants histogram instants (ITP). A run beyond them ends with diagnostic 408 at the
// first access out of range. The arrays along the grid are sized by start_up, NTIME1 points.
inline constexpr int kComponents = 4;
inline constexpr int kCellExtent = 501;
inline constexpr int kInstants = 6;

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

// The histogram counts P(k, i, j, l) of component k, slot i (structures 1..LK, then all together
// in LK1), instant j, cell l; after finish_estimates, the densities.
using Histograms = Fixed<double, kComponents, kStructures + 1, kInstants, kCellExtent>;

// Everything the run owns from start to end: the run parameters, the current trajectory, the
// generator state and the tables and accumulators. The arrays have their declared extents and
// start at zero; start_up sizes those along the grid and gives the rest their values. The slot LK1 = LK + 1 of YM, YD and P,
// which holds all trajectories together, is the last of its extent: the system's routines see
// these arrays with the extents they are given, the block loop and the finishing with those
// declared here. Three arrays change meaning in finish_estimates, as noted.
struct RunState {
  // Run parameters, fixed at start-up.
  std::int64_t NTRAJ = 0;  // trajectories in the run
  int LK = 0;        // structures
  int LK1 = 0;       // LK + 1: the slot of all structures together
  int INTENS = 0;    // the switching rule: kConstantRates, kAtEntry (the system's), kAtCandidate
  int NS = 0;        // components of the state
  int NR = 0;        // noise inputs
  int NSE = 0;       // histogram cells
  int ITP = 0;       // histogram instants
  int NSTEP = 0;     // grid steps, TOUT / H0
  int NTIME1 = 0;    // grid points, NSTEP + 1
  double H0 = 0.0;   // the grid step
  double TOUT = 0.0; // the horizon

  std::uint32_t KSTREAM = 0;  // the stream: 0 is the system's (see segment_start)
  // The run also keeps the third and fourth power sums YC and YQ and the histograms of every
  // component, for the tables; set by start_tables. The six files need neither.
  bool TABLES = false;

  std::int64_t ITRAJ = 0;  // the trajectory being simulated, from 1
  Trajectory tr;     // its variables, in the plain loop

  // Generator state: base-2^13 digits of a 128-bit integer, least significant first.
  int N0 = 0, N1 = 0, N2 = 0, N3 = 0, N4 = 0, N5 = 0, N6 = 0, N7 = 0, N8 = 0, N9 = 0;

  // V(i, j): the constant rate of the switch i -> j; V(i, i): the total rate of leaving i.
  Fixed<double, kStructures, kStructures> V{"V"};
  // The state of the current trajectory in the plain loop.
  Fixed<double, kComponents> Y{"Y"};
  // The cell width of each component; after finish_estimates, the density factor 1/(NTRAJ·width).
  Fixed<double, kComponents> HSE1{"HSE1"};
  // SE1(k, l): the left edge of cell l of component k, l = 1..NSE + 1.
  Fixed<double, kComponents, kCellExtent> SE1{"SE1"};
  // NP(j): the grid point of histogram instant j.
  Fixed<int, kInstants> NP{"NP"};
  // YM(k, i, m): the sum of component k over the trajectories in slot i at grid point m; after
  // finish_estimates, divided by NTRAJ: the partial mean.
  Sized<double, 3> YM{"YM"};
  // YD: the same for the squares; after finish_estimates, the partial raw second moment.
  Sized<double, 3> YD{"YD"};
  // YC and YQ: the same for the cubes and fourth powers, kept only when TABLES is set (sized 0
  // otherwise); after finish_estimates, the partial third and fourth raw moments.
  Sized<double, 3> YC{"YC"};
  Sized<double, 3> YQ{"YQ"};
  // TTNL(i, m): the trajectories in structure i at grid point m.
  Sized<double, 2> TTNL{"TTNL"};
  // PL(i, m): the probability of structure i at grid point m, set by finish_estimates.
  Sized<double, 2> PL{"PL"};
  Histograms P{"P"};
};

}  // namespace rsmc
