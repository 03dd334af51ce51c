#include "engine_system/block_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/instruction_sets.h"
#include "elementary/scalar.h"
#include "model/eiler.h"
#include "random/noise.h"
#include "engine_system/trajectory_loop.h"

namespace rsmc {

double NoiseAhead::take(u128& X, int limit) {
  if (taken_ == drawn_) {
    settle(X);
    before_ = X;
    after_ = X;
    drawn_ = std::min(limit, kMost);
    draw_sine_variates(after_, psi_, drawn_);
  }
  return psi_[taken_++];
}

void NoiseAhead::settle(u128& X) {
  if (drawn_ == 0) return;
  X = taken_ == drawn_ ? after_ : rnd128_skip(before_, static_cast<std::uint64_t>(eiler_draws(1)) * taken_);
  drawn_ = taken_ = 0;
}

struct BlockSteps::Road {
  BlockSteps& b;

  // HAC's draws; its state, and the record of grid point 1, come with the first noise (run).
  void start(Trajectory& tr) { hac_draws(b.grid_.model, tr.L, b.X_, b.hac_u_); }
  void next_switch(Trajectory& tr) {
    b.noise_.settle(b.X_);
    if (!b.known_.replay(tr, b.X_)) draw_switch(b.run_, tr, b.X_);
  }
  void euler(Trajectory& tr, StepEnd end) {
    const Grid& grid = b.grid_;
    // A call up to a switching instant is followed by the switch, so nothing is drawn ahead;
    // otherwise, without another switch, one Euler call follows for each grid step left.
    const int coming = end == StepEnd::switching_instant ? 1 : grid.steps + 2 - tr.JJ;
    const double psi = b.noise_.take(b.X_, coming);
    const int k = tr.JJ - 2;
    const double g =
        tr.T == grid.T[k] ? grid.forcing_at(tr.L, k) : forcing_at_time(grid.model, tr.L, tr.T);
    const double SH = tr.H == grid.H0 ? grid.sqrt_h0 : std::sqrt(tr.H);
    eiler_model(grid.model, b.Y_, tr.T, tr.H, SH, g, psi);
  }
  void record(const Trajectory& tr) { b.record_.put(tr.JJ, b.Y_, tr.L); }
};

void BlockSteps::run(Trajectory& tr, const TrajectoryRecord& record) {
  record_ = record;
  Road road{*this};
  start_trajectory(tr, road);
  const int whole = grid_.step_holding(tr.T1);
  double* const psi = psi_ + static_cast<std::size_t>(grid_.steps) * waiting_count_;
  // The noise of the whole steps is drawn after the switch: HAC's variates, from uniforms drawn
  // before it, ride in the lanes beside the noise's last pairs.
  double hac_psi[kHacDraws / 2];
  draw_sine_variates(X_, psi, whole, hac_u_, hac_psi);
  hac_state(grid_.model, hac_psi, Y_, kComponents);
  record_.put(1, Y_, tr.L);
  if (whole == grid_.steps) {
    std::copy(std::begin(Y_), std::end(Y_), std::begin(waiting_Y_[waiting_count_]));
    waiting_record_[waiting_count_++] = record;
    if (waiting_count_ == kGroup) finish();
    return;
  }
  whole_steps(tr, whole, psi);
  for (tr.JJ = whole + 2; tr.JJ <= run_.NTIME1; ++tr.JJ) grid_step(run_.H0, tr, road);
  noise_.settle(X_);
}

namespace {

// G lanes of doubles: a vector of them, whose additions and multiplications round each lane as
// the same operation on a double would, or a double for one lane.
template <int G>
struct DoubleLanes {
  typedef double type __attribute__((vector_size(G * sizeof(double))));
};
template <>
struct DoubleLanes<1> {
  using type = double;
};

// V with X in every lane.
template <class V>
void fill_lanes(V& v, double x) {
  if constexpr (std::is_same_v<V, double>)
    v = x;
  else
    for (std::size_t m = 0; m < sizeof(V) / sizeof(double); ++m) v[m] = x;
}

// The whole steps of G trajectories, all in their first structure and at the grid's times, side by
// side, trajectory m in lane m: from the states Y[m], with the noise psi[steps·m + n] of step n,
// their records written to RECORD[m], whose grid point 1 holds the structure they start in.
template <int G>
[[gnu::always_inline]] inline void steps_side_by_side(const Grid& grid, const double (*Y)[4],
                                                      const double* psi, const TrajectoryRecord* record) {
  using V = typename DoubleLanes<G>::type;
  double lanes[4][G];
  for (int m = 0; m < G; ++m)
    for (int i = 0; i < 4; ++i) lanes[i][m] = Y[m][i];
  V y[4];
  std::memcpy(y, lanes, sizeof y);
  V H{}, SH{}, T{}, g{}, psi_lanes{};
  fill_lanes(H, grid.H0);
  fill_lanes(SH, grid.sqrt_h0);
  const int L = record[0].L(1);
  for (int n = 0; n < grid.steps; ++n) {
    double noise[G];
    for (int m = 0; m < G; ++m) noise[m] = psi[static_cast<std::size_t>(grid.steps) * m + n];
    std::memcpy(&psi_lanes, noise, sizeof psi_lanes);
    fill_lanes(T, grid.T[n]);
    fill_lanes(g, grid.forcing_at(L, n));
    eiler_model(grid.model, y, T, H, SH, g, psi_lanes);
    std::memcpy(lanes, y, sizeof y);
    for (int m = 0; m < G; ++m) {
      double* const to = record[m].Y(n + 2);
      for (int i = 0; i < 4; ++i) to[i] = lanes[i][m];
      record[m].L(n + 2) = L;
    }
  }
}

void steps_of_a_group_plain(const Grid& grid, const double (*Y)[4], const double* psi,
                            const TrajectoryRecord* record) {
  steps_side_by_side<BlockSteps::kGroup>(grid, Y, psi, record);
}

RSMC_AVX2 void steps_of_a_group_avx2(const Grid& grid, const double (*Y)[4], const double* psi,
                                     const TrajectoryRecord* record) {
  steps_side_by_side<BlockSteps::kGroup>(grid, Y, psi, record);
}

}  // namespace

void BlockSteps::finish() {
  if (waiting_count_ == kGroup) {
    static const auto steps_of_a_group = avx2_or_plain(&steps_of_a_group_avx2, &steps_of_a_group_plain);
    steps_of_a_group(grid_, waiting_Y_, psi_, waiting_record_);
  } else {
    for (int m = 0; m < waiting_count_; ++m)
      steps_side_by_side<1>(grid_, &waiting_Y_[m], psi_ + static_cast<std::size_t>(grid_.steps) * m,
                            &waiting_record_[m]);
  }
  waiting_count_ = 0;
}

// The first COUNT steps of a trajectory that switches later, whole steps on the grid, with the
// noise PSI.
void BlockSteps::whole_steps(Trajectory& tr, int count, const double* psi) {
  // The state and the time in locals, which the stores of the records cannot overwrite: so they
  // stay in registers from step to step.
  double Y[4] = {Y_[0], Y_[1], Y_[2], Y_[3]};
  double T = tr.T;
  const double H = grid_.H0;
  const int L = tr.L;
  for (int n = 0; n < count; ++n) {
    eiler_model(grid_.model, Y, T, H, grid_.sqrt_h0, grid_.forcing_at(L, n), psi[n]);
    record_.put(n + 2, Y, L);
  }
  std::copy(std::begin(Y), std::end(Y), std::begin(Y_));
  tr.T = T;
}

}  // namespace rsmc
