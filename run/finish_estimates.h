#pragma once

#include "run/run_state.h"

namespace rsmc {

// Turns the sums and counts into estimates in place, every one divided by all NTRAJ trajectories:
// PL = TTNL/NTRAJ, YM and YD (and with TABLES, YC and YQ) divided by NTRAJ, HSE1 := 1/(NTRAJ·HSE1) and the counts P multiplied
// by that density factor.
void finish_estimates(RunState& S);

}  // namespace rsmc
