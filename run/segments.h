#pragma once

#include <cstdint>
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

// The run's trajectories segment by segment, in order: LOOP(T, first, count) simulates COUNT
// trajectories numbered first + 1 .. first + count from the generator state in T's digits, into
// T's sums. The first segment runs in S itself; each later one in a copy of S's parameters with
// sums of zero, whose sums are then added whole to S's, so that the run's sums are the segments'
// sums added in segment order. Leaves S's generator digits after the last trajectory
// and ITRAJ = NTRAJ + 1, as one loop over all trajectories would.
template <class Loop>
void run_segments(RunState& S, Loop loop) {
  const std::int64_t total = S.NTRAJ;
  auto set_start = [&](RunState& T, std::uint64_t s) {
    digits_of_state(segment_start(S.KSTREAM, s), T.N0, T.N1, T.N2, T.N3, T.N4, T.N5, T.N6, T.N7, T.N8, T.N9);
  };
  // Taken before anything is simulated, while every sum is zero.
  const auto blank = total > kSegmentSize ? std::make_unique<RunState>(S) : nullptr;
  auto segment = blank ? std::make_unique<RunState>(*blank) : nullptr;
  for (std::int64_t first = 0; first < total; first += kSegmentSize) {
    const int count = static_cast<int>(total - first < kSegmentSize ? total - first : kSegmentSize);
    const auto s = static_cast<std::uint64_t>(first / kSegmentSize);
    RunState* segment_state = &S;
    if (first > 0) {
      *segment = *blank;
      segment_state = segment.get();
    }
    RunState& T = *segment_state;
    set_start(T, s);
    loop(T, first, count);
    if (&T == &S) continue;
    S.sums += T.sums;
    S.N0 = T.N0, S.N1 = T.N1, S.N2 = T.N2, S.N3 = T.N3, S.N4 = T.N4;
    S.N5 = T.N5, S.N6 = T.N6, S.N7 = T.N7, S.N8 = T.N8, S.N9 = T.N9;
  }
  S.ITRAJ = total + 1;
}

}  // namespace rsmc
