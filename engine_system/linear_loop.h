#pragma once

#include <cstdint>
#include <memory>

#include "run/run_state.h"
#include "run/segments.h"

namespace rsmc {

// The system engine's loop for a linear model that is not of the system's form: every
// trajectory from the system's stream, one after another, in the order of its calls
// (linear_steps.h): one uniform for the initial structure where the initial law has several,
// then a Box-Muller sine variate (two uniforms) for each component of the initial state, the
// switching search's uniforms as the system's, and before each Euler call one sine variate for
// each Wiener process, the first process's first; under the exact scheme a chunk of 256
// trajectories draws every trajectory's initial structure and searches first, then every
// trajectory's normals (one for each rank of the grid step's noise covariance for a call).
// Segments run side by side on THREADS threads when there are enough of them, otherwise a
// segment's chunks do: a quick pass over the stream finds where each chunk starts, and the
// chunks' records enter the sums in trajectory order, so the bytes are those of one loop over
// every trajectory, whatever the threads.
void linear_trajectory_loop(RunState& S, int threads, const SegmentProgress& progress = {});

// Segment s of the linear model's run S, alone, on THREADS threads, into a state of its own, with
// its progress lines as its chunks are added if LINES. Under the exact scheme the trajectories
// that never switch inside a grid step run side by side; without LANES (for the tests) each runs
// alone, with the same bytes.
std::unique_ptr<RunState> simulate_linear_segment(const RunState& S, std::int64_t s, int threads, bool lines = false,
                                                  bool lanes = true);

}  // namespace rsmc
