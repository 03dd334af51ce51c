#pragma once

#include "output/result_files.h"
#include "run/finish_estimates.h"
#include "run/run_state.h"

namespace rsmc {

// The six result files' bytes from the estimates E of the run S: files 4, 5 and 6 hold the densities
// of component 1 in structure 1, in structure 2 and in all structures, two records per cell (its
// left edge, then its right edge, each followed by the densities at the ITP instants); files 1
// and 2 the moments of components 1 and 2, file 3 the structure probabilities, at t = 0, TOUT/10, ...,
// TOUT: every (NSTEP/10)-th grid point. Each file begins with its header record.
ResultContents result_records(const RunState& S, const Estimates& E);

}  // namespace rsmc
