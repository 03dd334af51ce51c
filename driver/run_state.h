#pragma once

#include "base/checked_array.h"
#include "model/coefficients.h"

namespace rsmc {

// Everything the driver owns for the whole run: the run parameters, the state of the current
// trajectory, the generator state and the tables and accumulators. The arrays have their declared
// extents and start at zero; start_up gives the rest their values.
struct RunState {
  // Run parameters, fixed at start-up.
  int NTRAJ = 0;
  int LK = 0;
  int LK1 = 0;
  int INTENS = 0;
  int NS = 0;
  int NR = 0;
  int NSE = 0;
  int ITP = 0;
  int NSTEP = 0;
  int NTIME1 = 0;
  double H0 = 0.0;
  double TOUT = 0.0;

  // State of the current trajectory.
  int ITRAJ = 0;
  double T = 0.0;
  double H = 0.0;
  double TE = 0.0;
  int L = 0;
  // The structure a switch leads to. The switching routine leaves it as it is when it chooses no
  // structure (a target uniform of exactly 1.0); starting from structure 1 means "no switch yet",
  // which makes such a candidate one with zero intensity, rejected.
  int L1 = 1;
  double T1 = 0.0;
  int JJ = 0;

  // Generator state: base-2^13 digits of a 128-bit integer, least significant first.
  int N0 = 0, N1 = 0, N2 = 0, N3 = 0, N4 = 0, N5 = 0, N6 = 0, N7 = 0, N8 = 0, N9 = 0;

  // Tables and accumulators. The slot LK1 = LK + 1 of YM, YD and P, which holds all trajectories
  // together, is the last of its extent: the system's routines see these arrays with the extents
  // they are given, the block loop and the finishing with those declared here.
  Fixed<double, kStructures, kStructures> V{"V"};
  Fixed<double, 4> Y{"Y"};
  Fixed<double, 4> HSE1{"HSE1"};
  Fixed<double, 4, 501> SE1{"SE1"};
  Fixed<int, 6> NP{"NP"};
  Fixed<double, 4, kStructures + 1, 101> YM{"YM"};
  Fixed<double, 4, kStructures + 1, 101> YD{"YD"};
  Fixed<double, kStructures, 101> TTNL{"TTNL"};
  Fixed<double, kStructures, 101> PL{"PL"};
  Fixed<double, 4, kStructures + 1, 6, 501> P{"P"};
};

}  // namespace rsmc
