#include "run/finish_estimates.h"

namespace rsmc {

void finish_estimates(RunState& S) {
  const double ntraj = S.NTRAJ;
  for (int i = 1; i <= S.LK; ++i)
    for (int m = 1; m <= S.NTIME1; ++m) S.PL(i, m) = S.TTNL(i, m) / ntraj;
  for (int k = 1; k <= S.NS; ++k)
    for (int i = 1; i <= S.LK1; ++i)
      for (int m = 1; m <= S.NTIME1; ++m) {
        S.YM(k, i, m) = S.YM(k, i, m) / ntraj;
        S.YD(k, i, m) = S.YD(k, i, m) / ntraj;
        if (S.TABLES) {
          S.YC(k, i, m) = S.YC(k, i, m) / ntraj;
          S.YQ(k, i, m) = S.YQ(k, i, m) / ntraj;
        }
      }
  for (int k = 1; k <= S.NS; ++k) S.HSE1(k) = 1.0 / (ntraj * S.HSE1(k));
  // Multiplying by the factor, not dividing by NTRAJ·width: the two differ in the last bits.
  for (int ISS = 1; ISS <= S.LK1; ++ISS)
    for (int k = 1; k <= S.NS; ++k)
      for (int j = 1; j <= S.ITP; ++j)
        for (int l = 1; l <= S.NSE; ++l) S.P(k, ISS, j, l) = S.P(k, ISS, j, l) * S.HSE1(k);
}

}  // namespace rsmc
