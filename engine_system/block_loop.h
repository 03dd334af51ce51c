#pragma once

#include <cstdint>
#include <memory>

#include "run/run_state.h"
#include "run/segments.h"

namespace rsmc {

// Trajectories in a block of the block loop, at most: on a long grid a block has fewer.
inline constexpr int kBlockSize = 64;

// The trajectory loop on THREADS threads, or as many as can be started, with results identical to
// the bit to those of trajectory_loop, whatever the number of threads. A trajectory's draws,
// switching instants and structures do not depend on its state, so a quick pass over a block's
// draws, as a thread takes the block, finds where the next block starts, and the block's switches,
// which its simulation then need not draw again. The blocks are simulated on all threads, each
// into the thread's own buffers, and each block is added to the moment sums by the thread that
// simulated it once every earlier block is in, so that every sum is formed in trajectory order.
// The histogram counts are exact and kept per thread, added up at the end. The progress lines are
// written as the trajectories are added. Allocates nothing once the first trajectory has started.
// A run of several segments is shared out by whole segments instead: each thread simulates a
// segment alone, in blocks, the last segments, fewer than the threads, on the threads shared among
// them, and the segments' sums are added in segment order as they come in turn, the same sums as
// one segment after another; a segment's states are allocated as it starts.
// PROGRESS says where the run starts (the segments before are in S's sums already) and whom to tell
// of each segment added.
void block_trajectory_loop(RunState& S, int threads, const SegmentProgress& progress = {});

// Segment s of the run S simulated alone on THREADS threads, in blocks, into a state of its own
// (segment_state), with its progress lines as its trajectories are added if LINES.
std::unique_ptr<RunState> simulate_segment(const RunState& S, std::int64_t s, int threads, bool lines = false);

// One thread for each core the program may run on: all of the machine's, or fewer when the
// process is bound to some (taskset, a container's CPU set). The results do not depend on it.
int thread_count();

}  // namespace rsmc
