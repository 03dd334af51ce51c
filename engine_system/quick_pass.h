#pragma once

#include <cstddef>
#include <vector>

#include "random/rnd128.h"
#include "engine_system/system_run.h"
#include "run/run_state.h"

namespace rsmc {

// PUS_VY with the run's rates on the variables of trajectory TR and the generator state X.
void draw_switch(const SystemRun& run, Trajectory& tr, u128& X);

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
  // After PUS_VY has set tr.T1 and tr.L1 and left the generator at X.
  void record(const Trajectory& tr, u128 X) {
    if (found_.size() < found_.capacity()) found_.push_back({X, tr.T1, tr.L1});
  }
  // PUS_VY's results, if the next one was recorded.
  bool replay(Trajectory& tr, u128& X) {
    if (taken_ == found_.size()) return false;
    const Switch& s = found_[taken_++];
    X = s.X;
    tr.T1 = s.T1;
    tr.L1 = s.L1;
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

// The generator state after COUNT trajectories that start from state X, found without their
// states: the switching is drawn as in the run, the Euler steps' draws are skipped. TR holds the
// trajectory variables meanwhile; L1 carries over from one trajectory to the next, as in the run.
// The switches go to FOUND, if given, as far as it has room.
u128 skip_trajectories(const SystemRun& run, Trajectory& tr, u128 X, int count, Switches* found = nullptr);

}  // namespace rsmc
