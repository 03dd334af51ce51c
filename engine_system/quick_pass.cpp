#include "engine_system/quick_pass.h"

#include <cstdint>

#include "model/eiler.h"
#include "model/hac.h"
#include "model/pus_vy.h"
#include "run/start_up.h"
#include "engine_system/trajectory_loop.h"

namespace rsmc {

void draw_switch(const RunState& S, Trajectory& tr, u128& X) {
  pus_vy(S.model, S.INTENS, S.V.data, kStructures, tr.L, tr.T, tr.L1, tr.T1, X, S.TOUT);
}

double whole_steps_end(const RunState& S) { return grid_end(S.H0, S.NSTEP); }

namespace {

// A trajectory reduced to its draws: the initial state and the Euler steps only advance the
// generator, the switching is drawn in full, since its instants decide how the steps split.
struct SkipSteps {
  const RunState& S;
  u128 X;
  Switches* found;
  std::uint64_t pending = 0;  // draws not yet applied to X

  void flush() {
    X = rnd128_skip(X, pending);
    pending = 0;
  }
  void start(Trajectory& tr) {
    hac_structure(S.model, tr.L);
    pending += kHacDraws;
  }
  void next_switch(Trajectory& tr) {
    flush();
    draw_switch(S, tr, X);
    if (found != nullptr) found->record(tr, X);
  }
  void euler(Trajectory& tr, StepEnd) {
    tr.T = tr.T + tr.H;  // as EILER advances the time
    pending += eiler_draws(kNoiseInputs);
  }
  void record(const Trajectory&) {}
};

}  // namespace

u128 skip_trajectories(const RunState& S, Trajectory& tr, u128 X, int count, Switches* found) {
  const double end = whole_steps_end(S);
  // An instant beyond this lies inside no step of any trajectory: a trajectory's time drifts from
  // the grid's running sum by a few units in the last place at most, far less than a step.
  const double beyond = end + S.H0;
  const std::uint64_t per_step = eiler_draws(kNoiseInputs);
  SkipSteps steps{S, X, found};
  for (int i = 0; i < count; ++i) {
    start_trajectory(tr, steps);
    if (tr.T1 < end) {
      for (tr.JJ = 2; tr.JJ <= S.NTIME1; ++tr.JJ) {
        // After the trajectory's last switch, each grid step left is one Euler call.
        if (tr.T1 > beyond) {
          steps.pending += static_cast<std::uint64_t>(S.NTIME1 - tr.JJ + 1) * per_step;
          break;
        }
        // The steps up to the one that holds the next switching instant: each only advances the
        // time by H0, as grid_step would, here with the time in a register.
        double T = tr.T;
        int JJ = tr.JJ;
        while (JJ <= S.NTIME1 && !inside_step(T, tr.T1, S.H0)) {
          T = T + S.H0;
          ++JJ;
        }
        steps.pending += static_cast<std::uint64_t>(JJ - tr.JJ) * per_step;
        tr.T = T;
        tr.JJ = JJ;
        if (JJ > S.NTIME1) break;
        grid_step(S.H0, tr, steps);
      }
    } else {
      steps.pending += static_cast<std::uint64_t>(S.NTIME1 - 1) * per_step;
    }
  }
  steps.flush();
  return steps.X;
}

}  // namespace rsmc
