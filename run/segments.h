#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "random/rnd128.h"
#include "run/run_state.h"

namespace rsmc {

// Trajectory j (from 0) of a run belongs to segment j div kSegmentSize; within a segment the
// trajectories draw one after another from the segment's own start.
inline constexpr std::int64_t kSegmentSize = 1000000;

// The generator state at the start of segment S of stream K: A^((2^32·K + S)·2^64) times the
// seed 1. Segment 0 of stream 0 starts from the seed itself: the system's run. A segment draws
// about 2^28 uniforms; segments lie 2^64 draws apart, and the period is 2^126, so no two of
// them, in any stream, overlap.
u128 segment_start(std::uint32_t K, std::uint64_t S);

// Where a run starts and whom it tells of each segment added. The segments before FIRST are in the
// run's sums already (a run resumed from a checkpoint); ADDED, if set, is called after each
// segment's sums are added to the run's, with the number of segments now in them.
struct SegmentProgress {
  std::int64_t first = 0;
  std::function<void(const RunState& S, std::int64_t added)> added;
};

// The segments of a run of NTRAJ trajectories.
inline std::int64_t segment_count(std::int64_t NTRAJ) { return (NTRAJ + kSegmentSize - 1) / kSegmentSize; }

// The trajectories of segment S of a run of NTRAJ.
inline int segment_size(std::int64_t NTRAJ, std::int64_t s) {
  return static_cast<int>(std::min(kSegmentSize, NTRAJ - s * kSegmentSize));
}

// The sums of a segment simulated in T added to the run's in S, and S's generator state made T's,
// where the next segment would start in one loop over all trajectories.
void add_segment(RunState& S, const RunState& T);

// The progress lines of the segments before FIRST of a run of NTRAJ trajectories, which a resumed
// run finds in its sums already: standard output as if it had simulated them.
void progress_of_added_segments(std::int64_t NTRAJ, std::int64_t first);

// The run's trajectories segment by segment, in order, from PROGRESS.first: LOOP(T, first, count)
// simulates COUNT trajectories numbered first + 1 .. first + count from the generator state in T's
// digits, into T's sums. The first segment of a run that starts at the beginning runs in S itself;
// each other one in a copy of S's parameters with sums of zero, whose sums are then added whole to
// S's, so that the run's sums are the segments' sums added in segment order. Leaves S's generator
// digits after the last trajectory and ITRAJ = NTRAJ + 1, as one loop over all trajectories would.
template <class Loop>
void run_segments(RunState& S, Loop loop, const SegmentProgress& progress = {}) {
  const std::int64_t total = S.NTRAJ;
  const std::int64_t segments = segment_count(total);
  auto set_start = [&](RunState& T, std::uint64_t s) {
    digits_of_state(segment_start(S.KSTREAM, s), T.N0, T.N1, T.N2, T.N3, T.N4, T.N5, T.N6, T.N7, T.N8, T.N9);
  };
  // Taken before anything is simulated, its sums zero.
  std::unique_ptr<RunState> segment;
  if (segments - progress.first > 1 || progress.first > 0) {
    segment = std::make_unique<RunState>(S);
    segment->sums = RunSums(S.NTIME1, S.TABLES);
  }
  const auto blank = segment ? std::make_unique<RunState>(*segment) : nullptr;
  for (std::int64_t s = progress.first; s < segments; ++s) {
    RunState* segment_state = &S;
    if (s > 0) {
      *segment = *blank;
      segment_state = segment.get();
    }
    RunState& T = *segment_state;
    set_start(T, static_cast<std::uint64_t>(s));
    loop(T, s * kSegmentSize, segment_size(total, s));
    if (&T != &S) add_segment(S, T);
    if (progress.added) progress.added(S, s + 1);
  }
  S.ITRAJ = total + 1;
}

}  // namespace rsmc
