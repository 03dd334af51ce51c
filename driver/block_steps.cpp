#include "driver/block_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/instruction_sets.h"
#include "driver/trajectory_loop.h"
#include "model/eiler.h"
#include "model/hac.h"
#include "model/pus_vy.h"
#include "random/noise.h"

namespace rsmc {

void draw_switch(RunState& S, u128& X) { pus_vy(S.INTENS, S.V.data, S.LK, S.L, S.T, S.L1, S.T1, X); }

double whole_steps_end(const RunState& S) {
  double t = 0.0;
  for (int k = 1; k < S.NTIME1; ++k) t = t + S.H0;
  return t;
}

GridForcing::GridForcing(const RunState& S)
    : steps(S.NTIME1 - 1), T(steps), g(static_cast<std::size_t>(steps) * S.LK), H0(S.H0),
      sqrt_h0(std::sqrt(S.H0)), end(whole_steps_end(S)) {
  double t = 0.0;
  for (int k = 0; k < steps; ++k) {
    T[k] = t;
    for (int L = 1; L <= S.LK; ++L) g[k + steps * (L - 1)] = forcing(L, std::cos(t), std::sin(t));
    t = t + S.H0;
  }
}

namespace {

// The record of grid point JJ: state Y and structure L.
inline void put_record(double* Yrec, int* Lrec, int JJ, const double* Y, int L) {
  for (int k = 0; k < 4; ++k) Yrec[4 * (JJ - 1) + k] = Y[k];
  Lrec[JJ - 1] = L;
}

}  // namespace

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

  void start(RunState& S) {
    hac(b.Y_, S.NS, S.L, b.X_);
    b.store(S, 1);
  }
  void next_switch(RunState& S) {
    b.noise_.settle(b.X_);
    if (!b.known_.replay(S, b.X_)) draw_switch(S, b.X_);
  }
  void euler(RunState& S, StepEnd end) {
    // A call up to a switching instant is followed by the switch, so nothing is drawn ahead;
    // otherwise, without another switch, one Euler call follows for each grid step left.
    const int coming = end == StepEnd::switching_instant ? 1 : S.NTIME1 - S.JJ + 1;
    const double psi = b.noise_.take(b.X_, coming);
    const int k = S.JJ - 2;
    const GridForcing& grid = b.grid_;
    const double g = S.T == grid.T[k] ? grid.forcing_at(S.L, k) : forcing(S.L, std::cos(S.T), std::sin(S.T));
    const double SH = S.H == S.H0 ? grid.sqrt_h0 : std::sqrt(S.H);
    eiler_model(b.Y_, S.T, S.H, SH, g, psi);
  }
  void record(RunState& S) { b.store(S, S.JJ); }
};

void BlockSteps::run(RunState& S, double* Yrec, int* Lrec) {
  Yrec_ = Yrec;
  Lrec_ = Lrec;
  Road road{*this};
  start_trajectory(S, road);
  const int whole = whole_steps_before(S.T1);
  double* const own_psi = psi_ + static_cast<std::size_t>(grid_.steps) * waiting_count_;
  if (whole == grid_.steps) {
    draw_sine_variates(X_, own_psi, whole);
    std::copy(std::begin(Y_), std::end(Y_), std::begin(waiting_Y_[waiting_count_]));
    waiting_Yrec_[waiting_count_] = Yrec;
    waiting_Lrec_[waiting_count_++] = Lrec;
    if (waiting_count_ == kGroup) finish();
    return;
  }
  whole_steps(S, whole, own_psi);
  for (S.JJ = whole + 2; S.JJ <= S.NTIME1; ++S.JJ) grid_step(S, road);
  noise_.settle(X_);
}

namespace {

// G lanes of doubles: a vector of them, whose additions and multiplications round each lane as
// the same operation on a double would, or a double for one lane.
template <int G>
struct Lanes {
  typedef double type __attribute__((vector_size(G * sizeof(double))));
};
template <>
struct Lanes<1> {
  using type = double;
};

// V with X in every lane.
template <class V>
void splat(V& v, double x) {
  if constexpr (std::is_same_v<V, double>)
    v = x;
  else
    for (std::size_t m = 0; m < sizeof(V) / sizeof(double); ++m) v[m] = x;
}

// The whole steps of G trajectories, all in their first structure and at the grid's times, side by
// side, trajectory m in lane m: from the states Y[m], with the noise psi[steps·m + n] of step n,
// their records written to Yrec[m] and Lrec[m].
template <int G>
[[gnu::always_inline]] inline void steps_side_by_side(const GridForcing& grid, const double (*Y)[4],
                                                      const double* psi, double* const* Yrec, int* const* Lrec) {
  using V = typename Lanes<G>::type;
  double lanes[4][G];
  for (int m = 0; m < G; ++m)
    for (int i = 0; i < 4; ++i) lanes[i][m] = Y[m][i];
  V y[4];
  std::memcpy(y, lanes, sizeof y);
  V H{}, SH{}, T{}, g{}, PSI{};
  splat(H, grid.H0);
  splat(SH, grid.sqrt_h0);
  for (int n = 0; n < grid.steps; ++n) {
    double noise[G];
    for (int m = 0; m < G; ++m) noise[m] = psi[static_cast<std::size_t>(grid.steps) * m + n];
    std::memcpy(&PSI, noise, sizeof PSI);
    splat(T, grid.T[n]);
    splat(g, grid.forcing_at(kInitialStructure, n));
    eiler_model(y, T, H, SH, g, PSI);
    std::memcpy(lanes, y, sizeof y);
    for (int m = 0; m < G; ++m) {
      for (int i = 0; i < 4; ++i) Yrec[m][4 * (n + 1) + i] = lanes[i][m];
      Lrec[m][n + 1] = kInitialStructure;
    }
  }
}

RSMC_WITH_AVX2 void steps_of_a_group(const GridForcing& grid, const double (*Y)[4], const double* psi,
                                     double* const* Yrec, int* const* Lrec) {
  steps_side_by_side<BlockSteps::kGroup>(grid, Y, psi, Yrec, Lrec);
}

}  // namespace

void BlockSteps::finish() {
  if (waiting_count_ == kGroup) {
    steps_of_a_group(grid_, waiting_Y_, psi_, waiting_Yrec_, waiting_Lrec_);
  } else {
    for (int m = 0; m < waiting_count_; ++m)
      steps_side_by_side<1>(grid_, &waiting_Y_[m], psi_ + static_cast<std::size_t>(grid_.steps) * m,
                            &waiting_Yrec_[m], &waiting_Lrec_[m]);
  }
  waiting_count_ = 0;
}

// The steps before the one that holds the first switching instant T1 strictly inside it, all of
// them if none does: until then the time is the grid's own running sum and every step a whole one
// with a single Euler call.
int BlockSteps::whole_steps_before(double T1) const {
  if (!(T1 < grid_.end)) return grid_.steps;  // and NaN
  int k = 0;
  while (k < grid_.steps && !(grid_.T[k] < T1 && T1 < grid_.T[k] + grid_.H0)) ++k;
  return k;
}

// The first COUNT steps of a trajectory that switches later, whole steps on the grid, their noise
// drawn into NOISE_OF_STEPS.
void BlockSteps::whole_steps(RunState& S, int count, double* noise_of_steps) {
  draw_sine_variates(X_, noise_of_steps, count);
  // The state and the time in locals, which the stores of the records cannot overwrite: so they
  // stay in registers from step to step.
  double Y[4] = {Y_[0], Y_[1], Y_[2], Y_[3]};
  double T = S.T;
  const double H = S.H0;
  const int L = S.L;
  for (int n = 0; n < count; ++n) {
    eiler_model(Y, T, H, grid_.sqrt_h0, grid_.forcing_at(L, n), noise_of_steps[n]);
    put_record(Yrec_, Lrec_, n + 2, Y, L);
  }
  std::copy(std::begin(Y), std::end(Y), std::begin(Y_));
  S.T = T;
}

void BlockSteps::store(const RunState& S, int JJ) { put_record(Yrec_, Lrec_, JJ, Y_, S.L); }

}  // namespace rsmc
