#pragma once

#include "run/run_state.h"

namespace rsmc {

// Seeds the generator and fixes every run parameter and table, in the system's order: the
// intensities V, the cell edges SE1, the grid, the histogram instants NP, zeroed accumulators.
// The result files are opened before this, by the caller.
void start_up(RunState& S);

// The diagonal of the constant rates V: V(i,i) := the total rate of leaving structure i, the sum of
// V(i,j) over j != i in order, for i = 1..LK.
void total_rates(RunState& S);

}  // namespace rsmc
