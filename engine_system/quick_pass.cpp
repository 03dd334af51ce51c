#include "engine_system/quick_pass.h"

#include <cstdint>

#include "model/eiler.h"
#include "model/hac.h"
#include "model/pus_vy.h"
#include "engine_system/trajectory_loop.h"

namespace rsmc {

void draw_switch(const SystemRun& run, Trajectory& tr, u128& X) {
  pus_vy(run.model(), run.INTENS, run.V.data, kStructures, tr.L, tr.T, tr.L1, tr.T1, X, run.TOUT);
}

namespace {

// A trajectory reduced to its draws: the initial state and the Euler steps only advance the
// generator, the switching is drawn in full, since its instants decide how the steps split.
struct SkipSteps {
  const SystemRun& run;
  u128 X;
  Switches* found;
  std::uint64_t pending = 0;  // draws not yet applied to X

  void flush() {
    X = rnd128_skip(X, pending);
    pending = 0;
  }
  void start(Trajectory& tr) {
    hac_structure(run.model(), tr.L);
    pending += kHacDraws;
  }
  void next_switch(Trajectory& tr) {
    flush();
    draw_switch(run, tr, X);
    if (found != nullptr) found->record(tr, X);
  }
  void euler(Trajectory& tr, StepEnd) {
    tr.T = tr.T + tr.H;  // as EILER advances the time
    pending += eiler_draws(kNoiseInputs);
  }
  void record(const Trajectory&) {}
};

}  // namespace

u128 skip_trajectories(const SystemRun& run, Trajectory& tr, u128 X, int count, Switches* found) {
  // The time after all the whole steps of a trajectory: a first switching instant at or beyond it
  // (or NaN) never falls inside a step, and such a trajectory, most of them, makes NTIME1 - 1
  // whole steps in its first structure, one Euler call each.
  const double end = run.grid.last();
  // An instant beyond this lies inside no step of any trajectory: a trajectory's time drifts from
  // the grid's running sum by a few units in the last place at most, far less than a step.
  const double beyond = end + run.H0;
  const std::uint64_t per_step = eiler_draws(kNoiseInputs);
  SkipSteps steps{run, X, found};
  for (int i = 0; i < count; ++i) {
    start_trajectory(tr, steps);
    if (tr.T1 < end) {
      for (tr.JJ = 2; tr.JJ <= run.NTIME1; ++tr.JJ) {
        // After the trajectory's last switch, each grid step left is one Euler call.
        if (tr.T1 > beyond) {
          steps.pending += static_cast<std::uint64_t>(run.NTIME1 - tr.JJ + 1) * per_step;
          break;
        }
        // The steps up to the one that holds the next switching instant: each only advances the
        // time by H0, as grid_step would, here with the time in a register.
        double T = tr.T;
        int JJ = tr.JJ;
        while (JJ <= run.NTIME1 && !inside_step(T, tr.T1, run.H0)) {
          T = T + run.H0;
          ++JJ;
        }
        steps.pending += static_cast<std::uint64_t>(JJ - tr.JJ) * per_step;
        tr.T = T;
        tr.JJ = JJ;
        if (JJ > run.NTIME1) break;
        grid_step(run.H0, tr, steps);
      }
    } else {
      steps.pending += static_cast<std::uint64_t>(run.NTIME1 - 1) * per_step;
    }
  }
  steps.flush();
  return steps.X;
}

}  // namespace rsmc
