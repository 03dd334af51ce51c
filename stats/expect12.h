#pragma once

namespace rsmc {

// Adds the state Y(1..NS) at grid point JJ to the moment sums of structure L and of the
// all-structure slot LK1: for each component i in order, YM(i,L,JJ) += Y(i),
// YD(i,L,JJ) += Y(i)·Y(i), YM(i,LK1,JJ) += Y(i), YD(i,LK1,JJ) += Y(i)·Y(i).
// YM and YD are viewed as (NS, LK1, NTIME1); L and JJ are checked once, before any addition.
// Draws nothing.
void EXPECT12(int NS, int LK1, int NTIME1, int L, int JJ, const double* Y, double* YM, double* YD);

}  // namespace rsmc
