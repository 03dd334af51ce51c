/*
 * Finds where a segment's draws start by repeated squaring, and folds finished segments into the
 * run.
 */
#include "run/segments.h"

#include "output/console.h"

namespace rsmc {

u128 segment_start(std::uint32_t K, std::uint64_t S) {
  u128 step = kMultiplier;  // A^(2^64), by squaring 64 times
  for (int i = 0; i < 64; ++i) step *= step;
  u128 X = 1;
  // Each set bit of n multiplies in its power of step: n = 5 takes step^1 and step^4, n = 0 leaves
  // 1.
  for (std::uint64_t n = (std::uint64_t{K} << 32) + S; n != 0; n >>= 1) {
    if (n & 1) X *= step;
    step *= step;
  }
  return X;
}

void add_segment(RunState& S, const RunState& T) {
  S.sums += T.sums;
  S.N0 = T.N0, S.N1 = T.N1, S.N2 = T.N2, S.N3 = T.N3, S.N4 = T.N4;
  S.N5 = T.N5, S.N6 = T.N6, S.N7 = T.N7, S.N8 = T.N8, S.N9 = T.N9;
}

void progress_of_added_segments(std::int64_t NTRAJ, std::int64_t first) {
  for (std::int64_t s = 0; s < first; ++s) progress_lines(s * kSegmentSize + 1, segment_size(NTRAJ, s));
}

}  // namespace rsmc
