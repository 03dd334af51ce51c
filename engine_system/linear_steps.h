#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine_system/trajectory_loop.h"
#include "model/exact_transition.h"
#include "model/linear_model.h"
#include "model/pus_vy.h"
#include "run/grid.h"
#include "run/run_state.h"

namespace rsmc {

// The trajectories of a linear model that is not of the system's form, or of any model under the
// exact scheme, on either engine's draws. Between switches, Euler-Maruyama steps of
// dY = (A_L·Y + a_L(t)) dt + G_L dW on the run's grid, or the exact transitions over the same
// calls, split at switching instants as the system's are; the switches are searched as the
// system's (switch_search), against each pair's own bound.


// What the loops read of the run, fixed for the whole run.
struct LinearRun {
  explicit LinearRun(const RunState& S);

  // The intensity of the switch L -> L1 at T: its law, or 0 for a pair without one.
  double intensity(int L, int L1, double T) const {
    const Law& law = model.switch_law(L, L1);
    return law.bound == 0.0 ? 0.0 : law.at(T);
  }
  // The initial structure of the uniform U: the first whose cumulative probability reaches u; the
  // last possible one where rounding leaves u above them all.
  int initial_structure(double u) const {
    int chosen = 0, last = 0;
    for (int k = 1; k <= K; ++k) {
      if (!(model.p0[k - 1] > 0.0)) continue;
      last = k;
      if (chosen == 0 && u <= cumulative[k - 1]) chosen = k;
    }
    return chosen != 0 ? chosen : last;
  }
  // The forcing a_L at T, in the step from grid point m to m + 1 (m from 1), into A(0..n-1).
  void forcing(int L, int m, double T, double* a) const;
  // The calls of a trajectory in its structure from the one toward grid point JJ (ending at a
  // switching instant: SPLIT) up to and including the one that ends at its next switching instant
  // T1, or at the last grid point: the calls before its next switching search, as the grid sees
  // the instant.
  int calls_before_search(int JJ, bool split, double T1) const {
    if (split || JJ - 1 >= grid.steps) return 1;
    const int holding = std::min(grid.step_holding(T1, JJ - 1), grid.steps - 1);
    return 1 + std::max(0, holding - (JJ - 1) + 1);
  }
  // The forcing states of structure L at T, in the same step: those of the grid point where T is
  // its time, otherwise computed into OWN (from the grid point's by the structure's series where
  // it holds, by the program's scalar functions otherwise).
  const double* forcing_states_at(int L, int m, double T, double* own) const;

  const LinearModel& model;
  int n, K, r;
  int slots;  // K + 1, the last all trajectories
  int points;
  double H0, TOUT;
  SwitchingRule INTENS;
  std::vector<double> V;  // the bounds V(i, j) as switch_search takes them, V(i, i) their totals
  double R[kMostComponents][kMostComponents];  // the factor of the initial correlations
  int initial = 0;                              // the one initial structure, 0 when drawn
  double cumulative[kMostStructures];           // the initial probabilities summed in order
  Grid grid;                                    // the run's
  std::vector<double> grid_T;                   // the start of the step to grid point m + 1, at m - 1
  double grid_end = 0.0;                        // the end of the last step
  std::vector<double> grid_forcing;             // a_L there: at ((m - 1)·K + L - 1)·n
  std::vector<int> density_instant;             // the density instant at grid point m, 0 for none
  std::vector<int> histogram_instant;           // the six files' instant at m, 0 for none or no six files
  std::vector<double> SE1;                      // the six files' cell edges, the run's
  std::vector<double> histogram_edges;          // those of Y1 side by side, kCells + 1
  double histogram_scale = 0.0;                 // their cells over their window's width
  std::vector<int> density_component;           // the components of the densities, from 1
  std::vector<double> edges;                    // the density cells' edges, cells + 1
  double cell_scale = 0.0;                      // the cells over the window's width
  Scheme scheme;
  // Whether the run keeps its tables: the third and fourth powers, the pairs' products and the
  // densities are summed only for them; the six files need the first two powers and the
  // histograms of Y1 alone.
  bool tables;
  // The components the written files need are 0 .. rows - 1: all of them for the tables or under
  // Euler's scheme; under the exact one for the six files alone Y1 and Y2 and every component
  // that the rows of those in any structure's drift or grid transition read. The grid steps
  // compute and record only these, and the split steps' series keep only their rows of Φ and M;
  // the others never reach a written byte.
  int rows = 0;
  // The normals of every call in structure L: one for each Wiener process under Euler's scheme,
  // one for each rank of the grid step's noise covariance under the exact one.
  int normals[kMostStructures] = {};
  // The grid normals of a grid step in the fast engine's domain: r, or under the exact scheme the
  // largest of the structures' normals, so that every grid step has its own whatever the structure.
  int stride = 0;
  // The exact scheme: each structure's transition over the grid step, at step[L - 1], and the
  // forcing states at the grid points, at ((m - 1)·K + L - 1)·kMostForcingStates.
  std::vector<Transition> step;
  std::vector<double> grid_states;
  // The grid step's transition of structure L as rows [Φ_i | M_i | L_i] of step_width[L - 1]
  // columns, n + forcing states + normals, at step_rows[L - 1]; the forcing states of structure
  // L, at states[L - 1]; the series of its split steps' parts, at series[L - 1].
  std::vector<std::vector<double>> step_rows;
  std::vector<int> step_width;
  std::vector<ForcingStates> states;
  std::vector<TransitionSeries> series;
};

// The Euler call of length H from T in structure L with the forcing A at T and the normals XI of
// its r Wiener increments: Y := (Y + H·(A_L·Y + a)) + Σ_j (√H·G_L(i, j))·ξ_j, T := T + H.
inline void linear_euler(const LinearModel& m, int L, double* Y, double& T, double H, const double* a,
                         const double* xi) {
  const Dynamics& d = m.of(L);
  const double SH = std::sqrt(H);
  double F[kMostComponents];
  for (int i = 0; i < m.n; ++i) {
    double f = 0.0;
    for (int j = 0; j < m.n; ++j) f = f + d.A[i][j] * Y[j];
    F[i] = f + a[i];
  }
  for (int i = 0; i < m.n; ++i) {
    double y = Y[i] + H * F[i];
    for (int j = 0; j < m.r; ++j) y = y + (SH * d.G[i][j]) * xi[j];
    Y[i] = y;
  }
  T = T + H;
}

// The exact transition of the call of length H from T in structure L, in the step from grid point
// M, with the normals Z (R.normals[L - 1] of them): Y := Φ·Y + M·f(T) + L·z, T := T + H. A call of
// the grid step's length takes the structure's own transition, any other (a split step's part)
// one made for it, by the structure's series where it holds and H is within the grid step, by the
// exponentials otherwise; its factor has in exact arithmetic at most the grid step's rank of
// columns.
void linear_exact(const LinearRun& R, int L, int m, double* Y, double& T, double H, const double* z);

// The state Y in structure L at grid point JJ into SUMS. Its moments: the powers and products in
// slot L and in the slot of all (the first two powers alone for a run without tables), whose rounding depends on the order of the trajectories; its
// counts: the occupation count, the densities and the six files' histograms where JJ is an
// instant of theirs, exact, in any order.
void record_moments(const LinearRun& R, RunSums& sums, int L, int JJ, const double* Y);
// The same for COUNT states at grid point JJ, one after another: the structure of state t at
// L[t·L_STRIDE], its components at Y[t·Y_STRIDE]. The sums of each slot are held apart while the
// states are added, and the additions to each are those of record_moments in turn.
inline constexpr int kMomentSums = 4 * kMostComponents + kMostComponents * (kMostComponents - 1);
void record_moments_at(const LinearRun& R, RunSums& sums, int JJ, int count, const int* L, std::size_t L_stride,
                       const double* Y, std::size_t Y_stride);
void record_counts(const LinearRun& R, RunSums& sums, int L, int JJ, const double* Y);
// The counts of COUNT states at grid point JJ, laid out as for record_moments_at.
void record_counts_at(const LinearRun& R, RunSums& sums, int JJ, int count, const int* L, std::size_t L_stride,
                      const double* Y, std::size_t Y_stride);
inline void record_linear(const LinearRun& R, RunSums& sums, int L, int JJ, const double* Y) {
  record_counts(R, sums, L, JJ, Y);
  record_moments(R, sums, L, JJ, Y);
}
// The counts of MORE added to those of SUMS.
void add_counts(RunSums& sums, const RunSums& more);

// The records of the trajectories straight into a run's sums.
struct SumsSink {
  const LinearRun& R;
  RunSums& sums;
  void record(int L, int JJ, const double* Y) { record_linear(R, sums, L, JJ, Y); }
};

// One trajectory's calls in the order of trajectory_loop.h, on SOURCE's draws, its states at the
// grid points into SINK (sink.record(L, JJ, Y)):
//   source.structure_uniform()      the uniform that chooses the initial structure (only when
//                                   the initial law has more than one);
//   source.initial_normals(z, n)    the n normals of the initial state;
//   source.search(...)              the switching search, on the source's uniforms;
//   source.step_normals(R, xi, count, tr, end)  the normals of the call of tr toward grid point JJ.
template <class Source, class Sink>
struct LinearSteps {
  const LinearRun& R;
  Sink& sink;
  Source& source;
  double Y[kMostComponents] = {};

  void start(Trajectory& tr) {
    tr.L = R.initial != 0 ? R.initial : R.initial_structure(source.structure_uniform());
    double z[kMostComponents];
    source.initial_normals(z, R.n);
    for (int i = 0; i < R.n; ++i) {
      double x = 0.0;
      for (int j = 0; j <= i; ++j) x = x + R.R[i][j] * z[j];
      Y[i] = R.model.sd0[i] * x + R.model.m0[i];
    }
    sink.record(tr.L, 1, Y);
  }
  void next_switch(Trajectory& tr) {
    // A candidate that the target uniform aims nowhere keeps L1 = L: no law, never accepted.
    tr.L1 = tr.L;
    source.search(R, tr);
  }
  void euler(Trajectory& tr, StepEnd end) {
    double a[kMostComponents], xi[kMostComponents];
    source.step_normals(R, xi, R.normals[tr.L - 1], tr, end);
    if (R.scheme == Scheme::exact) {
      linear_exact(R, tr.L, tr.JJ - 1, Y, tr.T, tr.H, xi);
      return;
    }
    R.forcing(tr.L, tr.JJ - 1, tr.T, a);
    linear_euler(R.model, tr.L, Y, tr.T, tr.H, a, xi);
  }
  void record(const Trajectory& tr) { sink.record(tr.L, tr.JJ, Y); }
};

// Sums of zero in the shape of the linear model's run S.
std::unique_ptr<RunSums> linear_sums(const RunState& S);

// COUNT trajectories of the linear model's run S one after another, by SOURCE (whose trajectory t
// begins with begin_trajectory(t)), recorded into SINK.
template <class Source, class Sink>
void linear_trajectories(const LinearRun& R, const RunState& S, Source& source, int count, Sink& sink) {
  LinearSteps<Source, Sink> steps{R, sink, source};
  for (int t = 0; t < count; ++t) {
    Trajectory tr;
    source.begin_trajectory(t);
    run_trajectory(S, tr, steps);
  }
}

// The chunks of CHUNK trajectories of a segment of SIZE, and the trajectories of chunk c.
inline std::int64_t chunk_count(int size, int chunk) { return (size + chunk - 1) / chunk; }
inline int chunk_size(int size, std::int64_t c, int chunk) {
  return static_cast<int>(std::min<std::int64_t>(chunk, size - c * chunk));
}

}  // namespace rsmc
