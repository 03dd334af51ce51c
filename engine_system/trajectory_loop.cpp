#include "engine_system/trajectory_loop.h"

#include "model/eiler.h"
#include "model/hac.h"
#include "model/pus_vy.h"
#include "output/console.h"
#include "run/segments.h"
#include "stats/expect12.h"
#include "stats/gist.h"

namespace rsmc {

void trajectory_loop(RunState& S) {
  run_segments(S, 1, false, {}, [](const RunState& B, std::int64_t s, int, bool) {
    auto T = segment_state(B, s);
    const std::int64_t period = progress_period(B.NTRAJ);
    for (int t = 1; t <= segment_size(B, s); ++t) {
      T->ITRAJ = segment_first(B, s) + t;
      if (T->ITRAJ % period == 0) progress_line(T->ITRAJ);
      run_trajectory(*T);
    }
    return T;
  });
}

void record_state(RunState& S, int L, int JJ, const double* Y) {
  count_state(S, L, JJ, Y);
  EXPECT12(kComponents, kSlots, S.NTIME1, L, JJ, Y, S.sums.YM.data.data(), S.sums.YD.data.data());
  if (S.TABLES) expect34(kComponents, kSlots, S.NTIME1, L, JJ, Y, S.sums.YC.data.data(), S.sums.YQ.data.data());
}

void SystemSteps::start(Trajectory& tr) {
  HAC(S.model, S.Y.data, kComponents, tr.L, S.N0, S.N1, S.N2, S.N3, S.N4, S.N5, S.N6, S.N7, S.N8, S.N9);
  record_state(S, tr.L, 1, S.Y.data);
}

void SystemSteps::next_switch(Trajectory& tr) {
  PUS_VY(S.model, S.INTENS, S.V.data, kStructures, tr.L, tr.T, tr.L1, tr.T1, S.N0, S.N1, S.N2, S.N3, S.N4,
         S.N5, S.N6, S.N7, S.N8, S.N9, S.TOUT);
}

void SystemSteps::euler(Trajectory& tr, StepEnd) {
  EILER(S.model, kComponents, kNoiseInputs, S.Y.data, tr.T, tr.H, tr.L, S.N0, S.N1, S.N2, S.N3, S.N4, S.N5,
        S.N6, S.N7, S.N8, S.N9);
}

}  // namespace rsmc
