#pragma once

#include <limits>
#include <memory>
#include <string>

#include "run/run_config.h"
#include "run/run_state.h"

namespace rsmc {

// Start-up: the run state of OPTIONS, on the heap (its tables are too large for a stack). Seeds the
// generator and fixes every run parameter and table, in the system's order: the switching rule,
// the constant rates V from the model's laws, the cell edges SE1, the grid of the configured step
// up to the horizon (as check_grid accepts them) with the sums along it, the histogram instants
// NP. The result files are checked before this, by the caller.
std::unique_ptr<RunState> start_up(const RunOptions& options = {});

// How far, relative to it, HORIZON/STEP in double precision may lie from a whole number of steps
// and still count as that number: a few units in the last place, so that natural values pass
// (0.7/0.001 is 699.99999999999989) while a quotient truly between two whole numbers does not.
inline constexpr double kGridTolerance = 4 * std::numeric_limits<double>::epsilon();

// The number of grid steps from 0 to HORIZON in steps of STEP: HORIZON/STEP, or the whole number
// nearest to it within kGridTolerance. Both positive and finite, the quotient at most 10^4 + 1/2.
int grid_steps(double step, double horizon);

// The last point of a grid of STEPS steps of STEP: their running sum, as the trajectories' time
// advances, which may differ from STEPS·STEP in the last bits.
double grid_end(double step, int steps);

// Why STEP and HORIZON make no grid of the run, or an empty text when they do: the horizon must
// be a whole multiple of ten steps to within kGridTolerance, at most 10^4 steps.
std::string check_grid(double step, double horizon);

// The most switching candidates a trajectory may expect to draw: about 0.1 s of its time.
inline constexpr double kMostCandidates = 1e6;

// Why MODEL over the horizon HORIZON asks more of a trajectory than a run allows, or an empty text
// when it does not: a structure left at the total rate V of its laws draws about V·T candidates
// before the horizon T, whether they are accepted or not, so the largest V times the horizon may
// be at most kMostCandidates.
std::string check_work(const Model& model, double horizon);
// The same for a linear model, whose structures are left at the total of their laws' bounds.
std::string check_work(const LinearModel& model, double horizon);

// The longest a run may be expected to take without --long-run: a day.
inline constexpr double kMostRunSeconds = 86400.0;

// The time, in seconds, the run of OPTIONS may be expected to take on RANKS processes of THREADS
// threads each (one a core): each trajectory's grid steps, the switching candidates it draws at
// the largest total rate out of a structure and, at most, as many switches as the largest total
// of the laws allows, each at its cost on one core of an AMD EPYC with AVX-512 (GCC 12), for the
// trajectories of the rank with the most segments (segment s goes to rank s mod RANKS), shared
// among its threads. The costs are the largest measured, or within a factor of two of them.
double expected_seconds(const RunOptions& options, int threads, int ranks = 1);

// Why the run of OPTIONS on RANKS processes of THREADS threads would take longer than
// kMostRunSeconds, with the estimate, or an empty text when it would not.
std::string check_run_time(const RunOptions& options, int threads, int ranks = 1);

// The diagonal of the constant rates V: V(i,i) := the total rate of leaving structure i, the sum of
// V(i,j) over j != i in order, for i = 1..LK.
void total_rates(RunState& S);

}  // namespace rsmc
