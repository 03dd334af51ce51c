#pragma once

#include <memory>
#include <string>

#include "run/run_config.h"
#include "run/run_state.h"

namespace rsmc {

// Start-up: the run state of CONFIG, on the heap (its tables are too large for a stack). Seeds the
// generator and fixes every run parameter and table, in the system's order: the switching rule,
// the constant rates V from the model's laws, the cell edges SE1, the grid of the configured step
// up to the horizon (as check_grid accepts them) with the sums along it, the histogram instants
// NP. The result files are checked before this, by the caller.
std::unique_ptr<RunState> start_up(const RunConfig& config = {});

// Why STEP and HORIZON make no grid of the run, or an empty text when they do: the horizon must
// be a whole multiple of ten steps, TOUT/H0 in double precision a whole number of at most 10^4.
std::string check_grid(double step, double horizon);

// The diagonal of the constant rates V: V(i,i) := the total rate of leaving structure i, the sum of
// V(i,j) over j != i in order, for i = 1..LK.
void total_rates(RunState& S);

}  // namespace rsmc
