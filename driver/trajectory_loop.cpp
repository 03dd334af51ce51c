/*
 * Simulates trajectories one after another, adding each one's states to the accumulators in S as
 * it runs. All share the generator digits in S, so reordering the random calls changes the
 * results.
 */
#include "driver/trajectory_loop.h"

#include "model/eiler.h"
#include "model/hac.h"
#include "model/pus_vy.h"
#include "output/console.h"
#include "stats/expect12.h"
#include "stats/gist.h"

namespace rsmc {

void trajectory_loop(RunState& S) {
  for (S.ITRAJ = 1; S.ITRAJ <= S.NTRAJ; ++S.ITRAJ) {
    if (S.ITRAJ % 10000 == 0) progress_line(S.ITRAJ);
    run_trajectory(S);
  }
}

void run_trajectory(RunState& S) {
  S.T = 0.0;
  HAC(S.Y.data, S.NS, S.L, S.N0, S.N1, S.N2, S.N3, S.N4, S.N5, S.N6, S.N7, S.N8, S.N9);
  GIST(S.NS, S.LK1, S.NSE, S.ITP, S.L, 1, S.Y.data, S.SE1.data, S.P.data);
  EXPECT12(S.NS, S.LK1, S.NTIME1, S.L, 1, S.Y.data, S.YM.data, S.YD.data);
  S.TTNL(S.L, 1) = S.TTNL(S.L, 1) + 1.0;
  // Needs L from HAC and T = 0; the T1 it sets stays pending across grid steps until one contains
  // it.
  PUS_VY(S.INTENS, S.V.data, S.LK, S.L, S.T, S.L1, S.T1, S.N0, S.N1, S.N2, S.N3, S.N4, S.N5, S.N6,
         S.N7, S.N8, S.N9, S.TOUT);
  for (S.JJ = 2; S.JJ <= S.NTIME1; ++S.JJ) grid_step(S);
}

void grid_step(RunState& S) {
  S.H = S.H0;
  // Both comparisons strict; an infinite or NaN instant never falls inside a step.
  if (S.T < S.T1 && S.T1 < S.T + S.H) {
    // The step's end is saved because H is overwritten below.
    S.TE = S.T + S.H;
    do {
      S.H = S.T1 - S.T;
      EILER(S.NS, S.NR, S.Y.data, S.T, S.H, S.L, S.N0, S.N1, S.N2, S.N3, S.N4, S.N5, S.N6, S.N7, S.N8,
            S.N9);
      S.L = S.L1;
      PUS_VY(S.INTENS, S.V.data, S.LK, S.L, S.T, S.L1, S.T1, S.N0, S.N1, S.N2, S.N3, S.N4, S.N5,
             S.N6, S.N7, S.N8, S.N9, S.TOUT);
    } while (S.T1 < S.TE);
    // The remainder: from T = 0.50 with H0 = 0.01 and one switch at 0.504, H is 0.004, then 0.006.
    S.H = S.TE - S.T;
  }
  EILER(S.NS, S.NR, S.Y.data, S.T, S.H, S.L, S.N0, S.N1, S.N2, S.N3, S.N4, S.N5, S.N6, S.N7, S.N8,
        S.N9);
  EXPECT12(S.NS, S.LK1, S.NTIME1, S.L, S.JJ, S.Y.data, S.YM.data, S.YD.data);
  S.TTNL(S.L, S.JJ) = S.TTNL(S.L, S.JJ) + 1.0;
  // Starts at 2 because run_trajectory has already counted instant 1.
  for (S.ISS = 2; S.ISS <= S.ITP; ++S.ISS)
    if (S.JJ == S.NP(S.ISS)) GIST(S.NS, S.LK1, S.NSE, S.ITP, S.L, S.ISS, S.Y.data, S.SE1.data, S.P.data);
}

}  // namespace rsmc
