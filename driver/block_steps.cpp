#include "driver/block_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

double NoiseAhead::take(u128& X, int limit) {
  if (taken == drawn) {
    settle(X);
    before = X;
    after = X;
    drawn = std::min(limit, kMost);
    draw_sine_variates(after, psi, drawn);
  }
  return psi[taken++];
}

void NoiseAhead::settle(u128& X) {
  if (drawn == 0) return;
  X = taken == drawn ? after : rnd128_skip(before, static_cast<std::uint64_t>(eiler_draws(1)) * taken);
  drawn = taken = 0;
}

void BlockSteps::run(RunState& S) {
  start_trajectory(S, *this);
  const int whole = whole_steps_before(S.T1);
  double* const own_psi = psi + static_cast<std::size_t>(grid.steps) * waiting_count;
  if (whole == grid.steps) {
    draw_sine_variates(X, own_psi, whole);
    Waiting& w = waiting[waiting_count++];
    std::copy(std::begin(Y), std::end(Y), std::begin(w.Y));
    w.Yrec = Yrec;
    w.Lrec = Lrec;
    if (waiting_count == kGroup) finish();
    return;
  }
  whole_steps(S, whole, own_psi);
  for (S.JJ = whole + 2; S.JJ <= S.NTIME1; ++S.JJ) grid_step(S, *this);
  noise.settle(X);
}

void BlockSteps::finish() {
  if (waiting_count == kGroup) {
    take_steps_together<kGroup>(0);
  } else {
    for (int m = 0; m < waiting_count; ++m) take_steps_together<1>(m);
  }
  waiting_count = 0;
}

// The whole steps of G waiting trajectories from the one at FIRST, all in their first structure
// and at the grid's times, side by side.
template <int G>
void BlockSteps::take_steps_together(int first) {
  double y[G][4];
  for (int m = 0; m < G; ++m)
    for (int i = 0; i < 4; ++i) y[m][i] = waiting[first + m].Y[i];
  for (int n = 0; n < grid.steps; ++n) {
    const double g = grid.forcing_at(kInitialStructure, n);
    for (int m = 0; m < G; ++m) {
      double T = grid.T[n];
      eiler_model(y[m], T, grid.H0, grid.sqrt_h0, g, psi[static_cast<std::size_t>(grid.steps) * (first + m) + n]);
      for (int i = 0; i < 4; ++i) waiting[first + m].Yrec[4 * (n + 1) + i] = y[m][i];
      waiting[first + m].Lrec[n + 1] = kInitialStructure;
    }
  }
}

// The steps before the one that holds the first switching instant T1 strictly inside it, all of
// them if none does: until then the time is the grid's own running sum and every step a whole one
// with a single Euler call.
int BlockSteps::whole_steps_before(double T1) const {
  if (!(T1 < grid.end)) return grid.steps;  // and NaN
  int k = 0;
  while (k < grid.steps && !(grid.T[k] < T1 && T1 < grid.T[k] + grid.H0)) ++k;
  return k;
}

// The first COUNT steps of a trajectory that switches later, whole steps on the grid, their noise
// drawn into NOISE_OF_STEPS.
void BlockSteps::whole_steps(RunState& S, int count, double* noise_of_steps) {
  draw_sine_variates(X, noise_of_steps, count);
  S.H = S.H0;
  for (int n = 0; n < count; ++n) {
    S.JJ = n + 2;
    eiler_model(Y, S.T, S.H, grid.sqrt_h0, grid.forcing_at(S.L, n), noise_of_steps[n]);
    record(S);
  }
}

void BlockSteps::start(RunState& S) {
  hac(Y, S.NS, S.L, X);
  store(S, 1);
}

void BlockSteps::next_switch(RunState& S) {
  noise.settle(X);
  draw_switch(S, X);
}

void BlockSteps::euler(RunState& S) {
  // A call up to the switching instant is followed by the switch, so nothing is drawn ahead;
  // otherwise, without another switch, one Euler call follows for each grid step left.
  const int coming = S.H == S.T1 - S.T ? 1 : S.NTIME1 - S.JJ + 1;
  const double psi = noise.take(X, coming);
  const int k = S.JJ - 2;
  const double g = S.T == grid.T[k] ? grid.forcing_at(S.L, k) : forcing(S.L, std::cos(S.T), std::sin(S.T));
  const double SH = S.H == S.H0 ? grid.sqrt_h0 : std::sqrt(S.H);
  eiler_model(Y, S.T, S.H, SH, g, psi);
}

void BlockSteps::store(const RunState& S, int JJ) {
  for (int k = 0; k < 4; ++k) Yrec[4 * (JJ - 1) + k] = Y[k];
  Lrec[JJ - 1] = S.L;
}

}  // namespace rsmc
