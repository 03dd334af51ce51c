#pragma once

#include "driver/run_state.h"

namespace rsmc {

// The histogram counts of component 1 of one recorded trajectory (structure Lrec[m - 1] and state
// Yrec[4·(m - 1)] at grid point m): what the trajectory loop adds to P(1, ...) at the histogram
// instants, looked up once instead of at every grid point. The other components' histograms reach
// no file, so the block loop leaves them at zero.
void count_histograms(RunState& S, const int* Lrec, const double* Yrec);

// The states of a block of COUNT recorded trajectories (trajectory t at grid point m: structure
// Lrec[t·NTIME1 + m - 1], state Yrec[4·(t·NTIME1 + m - 1)]) enter the moment sums YM and YD and
// the occupation counts TTNL. Every element of YM and YD receives the additions that EXPECT12
// makes, in trajectory order.
void add_block(RunState& S, const int* Lrec, const double* Yrec, int count);

}  // namespace rsmc
