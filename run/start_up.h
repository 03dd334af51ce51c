#pragma once

#include <string>

#include "run/run_state.h"

namespace rsmc {

// Seeds the generator and fixes every run parameter and table, in the system's order: the
// intensities V, the cell edges SE1, the grid of STEP up to HORIZON (the system's 0.01 and 1, or
// as check_grid accepts them) with its arrays, the histogram instants NP, zeroed accumulators.
// The result files are checked before this, by the caller.
void start_up(RunState& S, double step = 0.01, double horizon = 1.0);

// Makes the run keep what the tables need besides the six files' sums: sizes and zeroes the third
// and fourth power sums YC and YQ and sets TABLES, after start_up.
void start_tables(RunState& S);

// Why STEP and HORIZON make no grid of the run, or an empty text when they do: the horizon must
// be a whole multiple of ten steps, TOUT/H0 in double precision a whole number of at most 10^4.
std::string check_grid(double step, double horizon);

// The diagonal of the constant rates V: V(i,i) := the total rate of leaving structure i, the sum of
// V(i,j) over j != i in order, for i = 1..LK.
void total_rates(RunState& S);

}  // namespace rsmc
