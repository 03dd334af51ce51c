#pragma once

#include <cstdint>
#include <memory>

#include "run/run_state.h"
#include "run/segments.h"

namespace rsmc {

// The fast engine (--engine fast): the system's model, scheme, switching rule, grid and
// statistics, with its own random numbers. Philox4x32-10, keyed by the stream and the segment and
// counted by the trajectory and the draw, gives every trajectory numbers that depend on (stream,
// segment, trajectory) alone, in three domains: the normals of the initial state and of the whole
// grid steps, the uniforms of the switching searches, and the normals of the Euler calls that end
// at a switching instant (so a switch changes none of a trajectory's grid-step normals). The
// normals are Box-Muller pairs of which both variates are used.
//
// The trajectories of a segment run in chunks of kFastChunk, eight side by side in the vector
// lanes. A trajectory's switches do not depend on its state: its first candidate instant, drawn
// for eight at once, tells whether it can switch inside the grid at all; the few that can have
// their switches drawn first, and the steps that hold a switch are taken one lane at a time. A
// chunk's sums are formed lane by lane in a fixed order and added to the segment's in chunk order,
// whoever simulated them, so the bytes depend on the options alone, not on the threads. Y3 and Y4,
// and the third and fourth powers, are simulated only when the tables are asked for.
inline constexpr int kFastChunk = 8192;

// The run's trajectories segment by segment, each on THREADS threads, from PROGRESS.first.
void fast_trajectory_loop(RunState& S, int threads, const SegmentProgress& progress = {});

// Segment s of the run S on THREADS threads, into a state of its own (segment_state), with its
// progress lines as its chunks are added if LINES.
std::unique_ptr<RunState> simulate_fast_segment(const RunState& S, std::int64_t s, int threads, bool lines = false);

}  // namespace rsmc
