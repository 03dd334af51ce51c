#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "output/console.h"
#include "random/rnd128.h"
#include "run/in_order.h"
#include "run/run_state.h"

namespace rsmc {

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

// The segments of the run S: its trajectories in segments of S.SEGLEN, the last one shorter.
inline std::int64_t segment_count(const RunState& S) { return (S.NTRAJ + S.SEGLEN - 1) / S.SEGLEN; }

// The first trajectory of segment s, from 0, and the segment's trajectories.
inline std::int64_t segment_first(const RunState& S, std::int64_t s) { return s * S.SEGLEN; }
inline int segment_size(const RunState& S, std::int64_t s) {
  return static_cast<int>(std::min(S.SEGLEN, S.NTRAJ - segment_first(S, s)));
}

// A copy of S's parameters with sums of zero and the generator at the start of segment s, where
// the segment is simulated on its own. S's sums are read, so no thread may be adding to them.
std::unique_ptr<RunState> segment_state(const RunState& S, std::int64_t s);

// The sums of a segment simulated in T added to the run's in S, and S's generator state made T's,
// where the next segment would start in one loop over all trajectories.
void add_segment(RunState& S, const RunState& T);

// The progress lines of the segments before FIRST of the run S, which a resumed run finds in its
// sums already: standard output as if it had simulated them.
void progress_of_added_segments(const RunState& S, std::int64_t first);

// How the run S adds its segments, whoever simulates them: in segment order from PROGRESS.first,
// each added whole to S's sums (add_segment), then its progress lines written unless its
// simulation wrote them as it went (LINES_WRITTEN), then PROGRESS.added told. A segment's sums start
// at zero, so the run's are the segments' added in segment order, whichever finished first.
class SegmentAdder {
 public:
  SegmentAdder(RunState& S, const SegmentProgress& progress, bool lines_written, int most_waiting = 1)
      : order_(progress.first, segment_count(S), most_waiting,
               [&S, &progress, lines_written](std::int64_t s, std::unique_ptr<RunState>& T) {
                 add_segment(S, *T);
                 if (!lines_written) progress_lines(segment_first(S, s) + 1, segment_size(S, s), progress_period(S.NTRAJ));
                 if (progress.added) progress.added(S, s + 1);
               }) {}

  // Segments simulated on THREADS threads, each by MAKE(s) into a state of its own, and added;
  // MAKE changes nothing else, so that a thread without room for a segment gives it back.
  template <class Make>
  void run(int threads, const Make& make) {
    order_.run_giving_back(threads, [&](int, std::int64_t s) { return make(s); });
  }

 private:
  InOrder<std::unique_ptr<RunState>> order_;
};

// The run's segments from PROGRESS.first, each simulated on its own by SIMULATE(B, s, threads,
// lines) into a state of its own (segment_state(B, s)), B a copy of S's parameters taken before
// any segment is added; on THREADS threads: when there are several segments left and ACROSS
// allows, each thread simulates whole segments alone (threads 1, lines false), but the last ones,
// fewer than the threads, share the threads among them (THREADS / their number each, one more for
// the first THREADS mod their number), so that the cores do not wait for a last segment that one
// thread runs alone; otherwise one segment
// after another takes every thread and writes its progress lines as its trajectories are added
// (lines true). Either way one SegmentAdder adds the segments in order, and
// S is left with the generator state after the last trajectory and ITRAJ = NTRAJ + 1, as one loop
// over all trajectories leaves them.
template <class Simulate>
void run_segments(RunState& S, int threads, bool across, const SegmentProgress& progress, const Simulate& simulate) {
  progress_of_added_segments(S, progress.first);
  const std::int64_t left = segment_count(S) - progress.first;
  const bool whole = across && threads > 1 && left > 1;
  const std::unique_ptr<const RunState> blank = segment_state(S, 0);
  SegmentAdder adder(S, progress, !whole, whole ? 2 * threads : 1);
  const std::int64_t last = left % threads;  // the segments after the last round of whole ones
  const auto threads_for = [&](std::int64_t s) {
    const std::int64_t i = s - (segment_count(S) - last);  // from 0 among the last ones
    return i < 0 ? 1 : static_cast<int>(threads / last + (i < threads % last ? 1 : 0));
  };
  if (whole)
    adder.run(threads, [&](std::int64_t s) { return simulate(*blank, s, threads_for(s), false); });
  else
    adder.run(1, [&](std::int64_t s) { return simulate(*blank, s, threads, true); });
  S.ITRAJ = S.NTRAJ + 1;
}

}  // namespace rsmc
