#pragma once

#include "driver/run_state.h"

namespace rsmc {

// Trajectories ITRAJ = 1..NTRAJ, one after another from the one random stream, each preceded by
// a progress line when ITRAJ is a multiple of 10000.
void trajectory_loop(RunState& S);

// One trajectory: T = 0, the initial state (HAC), its record at grid point 1, the first switching
// instant, then the NSTEP grid steps.
void run_trajectory(RunState& S);

// The grid step that reaches grid point JJ. While the next switching instant T1 lies strictly
// inside the step, EILER advances the state up to it with the old structure, L := L1, and PUS_VY
// draws the next instant from the time reached; EILER then closes the step, and the state at JJ
// enters the moment sums, the occupation count and, at the histogram instants, the histograms.
void grid_step(RunState& S);

}  // namespace rsmc
