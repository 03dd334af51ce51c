#pragma once

#include <vector>

#include "driver/run_state.h"
#include "random/rnd128.h"

namespace rsmc {

// PUS_VY on the trajectory variables of S.
void draw_switch(RunState& S, u128& X);

// The time after all the whole steps of a trajectory. A first switching instant at or beyond it
// (or NaN) never falls inside a step: such a trajectory, most of them, makes NTIME1 - 1 whole steps
// in its first structure, one Euler call each.
double whole_steps_end(const RunState& S);

// The forcing of each structure at the start of every whole step of a trajectory that has not
// switched yet: the time is the same running sum of H0 in every such trajectory.
struct GridForcing {
  explicit GridForcing(const RunState& S);
  double forcing_at(int L, int k) const { return g[k + steps * (L - 1)]; }

  int steps;
  std::vector<double> T, g;
  double H0;
  double sqrt_h0;
  double end;
};

// The noise of the coming Euler calls of a trajectory that has switched, drawn in one batch for all
// the calls left if it does not switch again. A switch discards the variates drawn beyond it:
// settle() leaves X after those taken, where the routine that draws next starts.
struct NoiseAhead {
  static constexpr int kMost = 128;
  double psi[kMost];
  u128 before;  // the state before the batch
  u128 after;   // the state after the batch
  int drawn = 0;
  int taken = 0;

  // The variate of the next EILER call, drawing a batch of at most LIMIT when none is left.
  double take(u128& X, int limit);
  void settle(u128& X);
};

// The trajectories of a block simulated in turn from the generator state X, the structure and state
// of each at every grid point recorded where Yrec and Lrec point when it runs. A trajectory that
// never switches has its noise drawn in its turn, but its steps wait until a few such trajectories
// are ready and then all take them side by side: within one trajectory each step waits for the one
// before, and the updates of independent trajectories overlap. finish() takes the steps still
// waiting at the end of the block.
struct BlockSteps {
  static constexpr int kGroup = 4;

  BlockSteps(const GridForcing& grid, u128 X, double* psi) : grid(grid), X(X), psi(psi) {}

  const GridForcing& grid;
  u128 X;
  NoiseAhead noise = {};
  double Y[4] = {};
  double* Yrec = nullptr;  // (4, NTIME1): the state at each grid point
  int* Lrec = nullptr;     // (NTIME1): the structure at each grid point
  double* psi;             // (NTIME1 - 1, kGroup): the noise of each waiting trajectory

  // The trajectories whose steps wait: the state after HAC and where the records go; the noise of
  // each is the row of psi at its place here.
  struct Waiting {
    double Y[4];
    double* Yrec;
    int* Lrec;
  } waiting[kGroup] = {};
  int waiting_count = 0;

  void run(RunState& S);
  void finish();

  // The steps of a trajectory, as run_trajectory calls them.
  void start(RunState& S);
  void next_switch(RunState& S);
  void euler(RunState& S);
  void record(RunState& S) { store(S, S.JJ); }

 private:
  template <int G>
  void take_steps_together(int first);
  int whole_steps_before(double T1) const;
  void whole_steps(RunState& S, int count, double* noise_of_steps);
  void store(const RunState& S, int JJ);
};

}  // namespace rsmc
