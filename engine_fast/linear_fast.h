#pragma once

#include <cstdint>
#include <memory>

#include "run/run_state.h"
#include "run/segments.h"

namespace rsmc {

// The fast engine's loop for a linear model that is not of the system's form: the counter-based
// draws of the fast engine's domains (fast_engine.h), trajectory n of segment s keyed by the
// stream and the segment. The grid domain's normals are the initial state's n, then r for each
// grid step (under the exact scheme the largest rank of a structure's noise), the first Wiener
// process's first; the Euler calls that end at a switching instant
// take the split domain's in turn; the switching searches the switching domain's uniforms; a
// uniform of a domain of its own chooses the initial structure where the initial law has several.
// Each normal q of a domain is variate q mod 4 of block q div 4: the sine and cosine of its two
// Box-Muller pairs. A segment's chunks run on THREADS threads and are added in chunk order.
void linear_fast_loop(RunState& S, int threads, const SegmentProgress& progress = {});

// Segment s of the linear model's run S on THREADS threads, into a state of its own, with its
// progress lines as its chunks are added if LINES.
std::unique_ptr<RunState> simulate_linear_fast_segment(const RunState& S, std::int64_t s, int threads,
                                                       bool lines = false);

// The same segment one trajectory after another, chunk by chunk, the loop of the Euler scheme and
// of an exact run whose lanes cannot have their room: under the exact scheme its trajectories'
// states are the lanes' bit for bit, and so are its sums where a segment holds one trajectory.
std::unique_ptr<RunState> simulate_linear_fast_segment_alone(const RunState& S, std::int64_t s, int threads);

}  // namespace rsmc
