#pragma once

#include "run/grid.h"
#include "run/run_state.h"
#include "stats/gist.h"

namespace rsmc {

// Trajectories ITRAJ = 1..NTRAJ one after another, segment by segment (run_segments), each
// preceded by a progress line when ITRAJ is a multiple of the run's progress_period, each recorded into the
// accumulators as it runs.
void trajectory_loop(RunState& S);

// How an Euler call of a grid step ends: at the grid point, or at a switching instant inside the
// step, after which the switch is drawn before any further step.
enum class StepEnd { grid_point, switching_instant };

// What carries out the road of one trajectory, in this order of calls:
//   start(tr)        HAC, and the record of the initial state at grid point 1;
//   next_switch(tr)  PUS_VY: the next switching instant T1 and structure L1, from L at T;
//   euler(tr, end)   EILER over H with the structure L, the call ending as END says;
//   record(tr)       the state at grid point JJ enters the statistics.
// The order decides which uniforms of the stream each routine receives.
template <class Steps>
concept TrajectorySteps = requires(Steps steps, Trajectory& tr, StepEnd end) {
  steps.start(tr);
  steps.next_switch(tr);
  steps.euler(tr, end);
  steps.record(tr);
};

// The grid step of length H0 that reaches grid point tr.JJ. While the next switching instant T1
// lies strictly inside the step, the state is advanced up to it with the old structure, L := L1,
// and the next instant is drawn from the time reached; then the step is closed and the state
// recorded.
template <TrajectorySteps Steps>
void grid_step(double H0, Trajectory& tr, Steps& steps) {
  tr.H = H0;
  if (inside_step(tr.T, tr.T1, tr.H)) {
    tr.TE = tr.T + tr.H;
    do {
      tr.H = tr.T1 - tr.T;
      steps.euler(tr, StepEnd::switching_instant);
      tr.L = tr.L1;
      steps.next_switch(tr);
    } while (tr.T1 < tr.TE);
    tr.H = tr.TE - tr.T;
  }
  steps.euler(tr, StepEnd::grid_point);
  steps.record(tr);
}

// The start of a trajectory, up to its first switching instant.
template <TrajectorySteps Steps>
void start_trajectory(Trajectory& tr, Steps& steps) {
  tr.T = 0.0;
  steps.start(tr);
  steps.next_switch(tr);
}

// The road of one trajectory: its start, then the grid steps that reach grid points 2..NTIME1.
template <TrajectorySteps Steps>
void run_trajectory(const RunState& S, Trajectory& tr, Steps& steps) {
  start_trajectory(tr, steps);
  for (tr.JJ = 2; tr.JJ <= S.NTIME1; ++tr.JJ) grid_step(S.H0, tr, steps);
}

// The state Y of a trajectory in structure L at grid point JJ enters the occupation count and, at
// histogram instants, the histograms: at JJ = 1 instant 1, later the instants ISS = 2..ITP with
// NP(ISS) = JJ. These are exact counts, which may be added up in any order.
inline void count_state(RunState& S, int L, int JJ, const double* Y) {
  S.sums.TTNL(L, JJ) = S.sums.TTNL(L, JJ) + 1.0;
  if (JJ == 1) {
    GIST(kComponents, kSlots, kCells, kInstants, L, 1, Y, S.SE1.data, S.sums.P.data);
    return;
  }
  for (int ISS = 2; ISS <= kInstants; ++ISS)
    if (JJ == S.NP(ISS)) GIST(kComponents, kSlots, kCells, kInstants, L, ISS, Y, S.SE1.data, S.sums.P.data);
}

// The same state enters the moment sums too (with TABLES, the third and fourth power sums as well),
// whose rounding depends on the order of trajectories.
void record_state(RunState& S, int L, int JJ, const double* Y);

// The trajectory carried out by the system's routines on S: HAC, PUS_VY and EILER on the
// generator digits N0..N9, the state in S.Y, the records straight into the accumulators.
struct SystemSteps {
  RunState& S;

  void start(Trajectory& tr);
  void next_switch(Trajectory& tr);
  void euler(Trajectory& tr, StepEnd);
  void record(const Trajectory& tr) { record_state(S, tr.L, tr.JJ, S.Y.data); }
};

// The plain loop's current trajectory, S.tr, by the system's routines.
inline void run_trajectory(RunState& S) {
  SystemSteps steps{S};
  run_trajectory(S, S.tr, steps);
}

inline void grid_step(RunState& S) {
  SystemSteps steps{S};
  grid_step(S.H0, S.tr, steps);
}

}  // namespace rsmc
