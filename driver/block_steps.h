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

// The switches of a block's trajectories as the quick pass over the block's draws finds them, in
// the order in which they are drawn: each switching instant and structure, and the generator state
// after its draws. The block's simulation takes them instead of drawing them again while there are
// any; the ones that did not fit are drawn again.
class Switches {
 public:
  explicit Switches(std::size_t capacity) { found_.reserve(capacity); }
  void clear() {
    found_.clear();
    taken_ = 0;
  }
  // After PUS_VY has set S.T1 and S.L1 and left the generator at X.
  void record(const RunState& S, u128 X) {
    if (found_.size() < found_.capacity()) found_.push_back({X, S.T1, S.L1});
  }
  // PUS_VY's results, if the next one was recorded.
  bool replay(RunState& S, u128& X) {
    if (taken_ == found_.size()) return false;
    const Switch& s = found_[taken_++];
    X = s.X;
    S.T1 = s.T1;
    S.L1 = s.L1;
    return true;
  }

 private:
  struct Switch {
    u128 X;
    double T1;
    int L1;
  };
  std::vector<Switch> found_;
  std::size_t taken_ = 0;
};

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

  // PSI has room for the noise of kGroup trajectories: (NTIME1 - 1)·kGroup values. KNOWN holds
  // the block's switches found beforehand, if any.
  BlockSteps(const GridForcing& grid, u128 X, double* psi, Switches& known)
      : grid_(grid), X_(X), psi_(psi), known_(known) {}

  // The next trajectory, with S's run parameters; S's trajectory variables serve as its own. Its
  // structure and state at grid point m go to Lrec[m - 1] and Yrec[4·(m - 1)..4·(m - 1) + 3],
  // either now or, if its steps wait, by finish() at the latest.
  void run(RunState& S, double* Yrec, int* Lrec);
  // Takes the steps still waiting: every record of the trajectories run so far is then written.
  void finish();
  // The generator state after the trajectories run so far, whether or not their steps wait.
  u128 state() const { return X_; }

 private:
  struct Road;  // the steps of one trajectory, as run_trajectory calls them

  int whole_steps_before(double T1) const;
  void whole_steps(RunState& S, int count, double* noise_of_steps);
  void store(const RunState& S, int JJ);

  const GridForcing& grid_;
  u128 X_;
  double* psi_;
  Switches& known_;
  NoiseAhead noise_;
  double Y_[4] = {};
  double* Yrec_ = nullptr;  // the records of the running trajectory
  int* Lrec_ = nullptr;
  // The trajectories whose steps wait: the state of each after HAC and where its records go; its
  // noise is the row of psi_ at its place here.
  double waiting_Y_[kGroup][4] = {};
  double* waiting_Yrec_[kGroup] = {};
  int* waiting_Lrec_[kGroup] = {};
  int waiting_count_ = 0;
};

}  // namespace rsmc
