#pragma once

#include <cstdint>

#include "elementary/angle_sum.h"
#include "elementary/fast_normal.h"
#include "elementary/lane_bits.h"
#include "elementary/scalar.h"
#include "engine_fast/fast_run.h"
#include "random/philox.h"

// The vectors of eight doubles are passed by value between inlined routines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace rsmc::fast {

// The uniform (a·2^21 + b/2^11 + 1)/2^53 in (0, 1] of the words a and b (integer lanes beside V,
// as Philox leaves them), every step exact.
template <class V>
[[gnu::always_inline]] inline V uniform_of(const typename IntLanes<V>::type& a, const typename IntLanes<V>::type& b) {
  const V high = double_of<V>(a | 0x4330000000000000) - 0x1p52;
  const V low = double_of<V>((b >> 11) | 0x4330000000000000) - 0x1p52;
  return ((high * 0x1p21 + low) + 1.0) * 0x1p-53;
}

// The switching searches' uniforms of trajectory n: draw i is the first or second half of block i/2.
// A candidate at or beyond the grid's end can bring no switch into the run, and every later one
// lies later still: the search ends there, and the draws it would have made are never used.
struct CounterDraws {
  PhiloxKey key;
  std::uint32_t n;
  double grid_end;
  PhiloxCounter block;  // block 0 to begin with, which the engine has drawn already
  std::uint32_t next = 0;

  bool past(double T1) const { return T1 >= grid_end; }

  double uniform() {
    const std::uint32_t i = next++;
    if (i % 2 == 0 && i > 0) block = philox4x32_10({n, i / 2, kSwitchUniforms, 0}, key);
    return uniform_of<double>(block[2 * (i % 2)], block[2 * (i % 2) + 1]);
  }
  static double log(double u) { return lanes::fast_log(u); }
};

// The normals of trajectory n's Euler calls that end at a switching instant, the c-th of them
// from block c/4: the sine and cosine variates of its two pairs.
inline double split_normal(PhiloxKey key, std::uint32_t n, int c) {
  const PhiloxCounter w = philox4x32_10({n, static_cast<std::uint32_t>(c / 4), kSplitNormals, 0}, key);
  double sine, cosine;
  lanes::normal_pair(w[c % 4 / 2 * 2], w[c % 4 / 2 * 2 + 1], sine, cosine);
  return c % 2 == 0 ? sine : cosine;
}

// The forcing of structure L at time t in step k of GRID, from the cosine and sine of the step's
// start: t - T[k] lies within H0.
inline double forcing_in_step(const Grid& grid, int L, int k, double t) {
  if (grid.H0 > 0.1) return forcing_at_time(grid.model, L, t);
  double c, s;
  cos_sin_plus(grid.cos_T[k], grid.sin_T[k], t - grid.T[k], c, s);
  return forcing(grid.model, L, c, s);
}

}  // namespace rsmc::fast

#pragma GCC diagnostic pop
