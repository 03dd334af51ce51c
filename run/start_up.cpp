#include "run/start_up.h"

#include <cmath>
#include <cstdio>

#include "model/coefficients.h"

namespace rsmc {

std::string check_grid(double step, double horizon) {
  if (!(step > 0.0) || !std::isfinite(step)) return "the step must be a positive number";
  if (!(horizon > 0.0) || !std::isfinite(horizon)) return "the horizon must be a positive number";
  // As start_up counts the steps: the quotient truncated.
  const double steps = horizon / step;
  if (!(steps <= 10000.0)) return "more than 10000 steps to the horizon";
  const int n = static_cast<int>(steps);
  if (n < 10 || n % 10 != 0 || steps != n) {
    char quotient[32];
    std::snprintf(quotient, sizeof quotient, "%.17g", steps);
    return std::string("the horizon is not a whole multiple of ten steps in double precision (horizon/step = ") +
           quotient + ")";
  }
  return {};
}

void total_rates(RunState& S) {
  for (int i = 1; i <= S.LK; ++i) {
    S.V(i, i) = 0.0;
    for (int j = 1; j <= S.LK; ++j)
      if (j != i) S.V(i, i) = S.V(i, i) + S.V(i, j);
  }
}

void start_up(RunState& S, double step, double horizon) {
  S.N0 = 1;
  S.N1 = S.N2 = S.N3 = S.N4 = S.N5 = S.N6 = S.N7 = S.N8 = S.N9 = 0;

  S.LK = kStructures;
  S.LK1 = S.LK + 1;
  S.INTENS = 1;

  for (int i = 1; i <= S.LK; ++i)
    for (int j = 1; j <= S.LK; ++j) S.V(i, j) = 0.0;
  // The constant rate of each switch bounds its law, so that accepting a candidate with the
  // probability law/rate is possible at every time.
  const Model& m = model();
  for (int n = 0; n < m.law_count; ++n) S.V(m.laws[n].from, m.laws[n].to) = m.laws[n].rate;
  total_rates(S);

  S.NS = 4;
  S.NR = 1;
  S.NTRAJ = 1000000;
  S.NSE = 100;

  for (int k = 1; k <= S.NS; ++k) {
    S.HSE1(k) = 0.08;
    S.SE1(k, 1) = -4.0;
  }

  S.ITP = 6;
  // Each edge is the running sum of the previous one and the width, so the edges carry its
  // rounding: SE1(k,51) is 2.47e-15, not 0, and SE1(k,101) lies just above 4.
  for (int k = 1; k <= S.NS; ++k) {
    for (int l = 1; l <= S.NSE; ++l) {
      S.SE1(k, l + 1) = S.SE1(k, l) + S.HSE1(k);
      for (int j = 1; j <= S.ITP; ++j)
        for (int i = 1; i <= S.LK1; ++i) S.P(k, i, j, l) = 0.0;
    }
  }

  S.tr.H = step;
  S.H0 = S.tr.H;
  S.TOUT = horizon;
  S.NSTEP = static_cast<int>(S.TOUT / S.H0);
  S.NTIME1 = S.NSTEP + 1;
  S.YM.size(kComponents, kStructures + 1, S.NTIME1);
  S.YD.size(kComponents, kStructures + 1, S.NTIME1);
  S.TTNL.size(kStructures, S.NTIME1);
  S.PL.size(kStructures, S.NTIME1);

  for (int i = 1; i <= S.ITP - 1; ++i) S.NP(i + 1) = (i * S.NSTEP) / (S.ITP - 1) + 1;
  S.NP(1) = 1;

  for (int i = 1; i <= S.LK1; ++i)
    for (int m = 1; m <= S.NTIME1; ++m)
      for (int k = 1; k <= S.NS; ++k) {
        S.YM(k, i, m) = 0.0;
        S.YD(k, i, m) = 0.0;
      }
}

void start_tables(RunState& S) {
  S.TABLES = true;
  S.YC.size(kComponents, kStructures + 1, S.NTIME1);
  S.YQ.size(kComponents, kStructures + 1, S.NTIME1);
}

}  // namespace rsmc
