/*
 * Starts segments with their own generator state and zeroed sums, and adds finished ones to the
 * run, in segment order because add_segment overwrites the run's generator state.
 */
#include "run/segments.h"


namespace rsmc {

u128 segment_start(std::uint32_t K, std::uint64_t S) {
  u128 step = kMultiplier;  // A^(2^64), by squaring 64 times
  for (int i = 0; i < 64; ++i) step *= step;
  u128 X = 1;
  // Binary powering: n = 5 multiplies in step^1 and step^4. S must stay below 2^32, or n would
  // reach stream K + 1's segments.
  for (std::uint64_t n = (std::uint64_t{K} << 32) + S; n != 0; n >>= 1) {
    if (n & 1) X *= step;
    step *= step;
  }
  return X;
}

std::unique_ptr<RunState> segment_state(const RunState& S, std::int64_t s) {
  auto T = std::make_unique<RunState>(S);
  T->sums.clear();
  digits_of_state(segment_start(S.KSTREAM, static_cast<std::uint64_t>(s)), T->N0, T->N1, T->N2, T->N3, T->N4, T->N5,
                  T->N6, T->N7, T->N8, T->N9);
  return T;
}

void add_segment(RunState& S, const RunState& T) {
  S.sums += T.sums;
  S.N0 = T.N0, S.N1 = T.N1, S.N2 = T.N2, S.N3 = T.N3, S.N4 = T.N4;
  S.N5 = T.N5, S.N6 = T.N6, S.N7 = T.N7, S.N8 = T.N8, S.N9 = T.N9;
}

void progress_of_added_segments(const RunState& S, std::int64_t first) {
  for (std::int64_t s = 0; s < first; ++s) progress_lines(segment_first(S, s) + 1, segment_size(S, s), progress_period(S.NTRAJ));
}

}  // namespace rsmc
