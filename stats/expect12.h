#pragma once

namespace rsmc {

// Adds the state Y(1..NS) at grid point JJ to the moment sums of structure L and of the
// all-structure slot LK1: for each component i in order, YM(i,L,JJ) += Y(i),
// YD(i,L,JJ) += Y(i)·Y(i), YM(i,LK1,JJ) += Y(i), YD(i,LK1,JJ) += Y(i)·Y(i).
// YM and YD are viewed as (NS, LK1, NTIME1); L and JJ are checked once, before any addition.
// Draws nothing.
void EXPECT12(int NS, int LK1, int NTIME1, int L, int JJ, const double* Y, double* YM, double* YD);

// The third and fourth powers as every path forms them, so that their sums agree to the bit.
inline double cube(double v) { return v * v * v; }
inline double fourth_power(double v) {
  const double square = v * v;
  return square * square;
}

// What EXPECT12 does, for the cubes into YC and the fourth powers into YQ (the tables' sums): for
// each component i in order, YC(i,L,JJ) += Y(i)³, YQ(i,L,JJ) += Y(i)⁴, then the same into slot
// LK1. YC and YQ are viewed as (NS, LK1, NTIME1).
void expect34(int NS, int LK1, int NTIME1, int L, int JJ, const double* Y, double* YC, double* YQ);

}  // namespace rsmc
