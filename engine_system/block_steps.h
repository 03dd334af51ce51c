#pragma once

#include <vector>

#include "engine_system/block_records.h"
#include "engine_system/quick_pass.h"
#include "model/hac.h"
#include "random/rnd128.h"
#include "run/grid.h"
#include "run/run_state.h"

namespace rsmc {

// The noise of the coming Euler calls of a trajectory that has switched, drawn in one batch for all
// the calls left if it does not switch again. A switch discards the variates drawn beyond it:
// settle() leaves X after those taken, where the routine that draws next starts.
class NoiseAhead {
 public:
  // The variate of the next EILER call, drawing a batch of at most LIMIT when none is left.
  double take(u128& X, int limit);
  void settle(u128& X);

 private:
  static constexpr int kMost = 128;
  double psi_[kMost];
  u128 before_ = 0;  // the state before the batch
  u128 after_ = 0;   // the state after the batch
  int drawn_ = 0;
  int taken_ = 0;
};

// The trajectories of a block simulated in turn from the generator state X, the structure and state
// of each at every grid point recorded where the caller says. A trajectory that never switches has
// its noise drawn in its turn, but its steps wait until a few such trajectories are ready and then
// all take them side by side: within one trajectory each step waits for the one before, and the
// updates of independent trajectories overlap.
class BlockSteps {
 public:
  static constexpr int kGroup = 4;

  // PSI has room for the noise of kGroup trajectories: (NTIME1 - 1)·kGroup variates. KNOWN holds
  // the block's switches found beforehand; it is empty when none were.
  BlockSteps(const SystemRun& run, u128 X, double* psi, Switches& known)
      : run_(run), grid_(run.grid), X_(X), psi_(psi), known_(known) {}

  // The next trajectory, with TR as its variables. Its structure and state
  // at every grid point go to RECORD, either now or, if its steps wait, by finish() at the latest.
  void run(Trajectory& tr, const TrajectoryRecord& record);
  // Takes the steps still waiting: every record of the trajectories run so far is then written.
  void finish();
  // The generator state after the trajectories run so far, whether or not their steps wait.
  u128 state() const { return X_; }

 private:
  struct Road;  // the steps of one trajectory, as run_trajectory calls them

  void whole_steps(Trajectory& tr, int count, const double* psi);

  const SystemRun& run_;
  const Grid& grid_;
  u128 X_;
  double* psi_;
  Switches& known_;
  NoiseAhead noise_;
  // The running trajectory's start: HAC's uniforms are drawn first, their variates taken with
  // the trajectory's first noise.
  double hac_u_[kHacDraws] = {};
  double Y_[4] = {};
  TrajectoryRecord record_;  // of the running trajectory
  // The trajectories whose steps wait: the state of each after HAC and where its records go; its
  // noise is the row of psi_ at its place here.
  double waiting_Y_[kGroup][4] = {};
  TrajectoryRecord waiting_record_[kGroup];
  int waiting_count_ = 0;
};

}  // namespace rsmc
