#pragma once

#include "driver/run_state.h"
#include "stats/gist.h"

namespace rsmc {

// Trajectories ITRAJ = 1..NTRAJ one after another from the one random stream, each preceded by a
// progress line when ITRAJ is a multiple of 10000, each recorded into S's accumulators as it runs.
void trajectory_loop(RunState& S);

// How an Euler call of a grid step ends: at the grid point, or at a switching instant inside the
// step, after which the switch is drawn before any further step.
enum class StepEnd { grid_point, switching_instant };

// What carries out the road of one trajectory, in this order of calls:
//   start(S)        HAC, and the record of the initial state at grid point 1;
//   next_switch(S)  PUS_VY: the next switching instant T1 and structure L1, from L at T;
//   euler(S, end)   EILER over H with the structure L, the call ending as END says;
//   record(S)       the state at grid point JJ enters the statistics.
// The order decides which uniforms of the stream each routine receives.
template <class Steps>
concept TrajectorySteps = requires(Steps steps, RunState& S, StepEnd end) {
  steps.start(S);
  steps.next_switch(S);
  steps.euler(S, end);
  steps.record(S);
};

// The road of one trajectory: its start, then the grid steps that reach grid points 2..NTIME1.
template <TrajectorySteps Steps>
void run_trajectory(RunState& S, Steps& steps);

// The grid step that reaches grid point JJ. While the next switching instant T1 lies strictly
// inside the step, the state is advanced up to it with the old structure, L := L1, and the next
// instant is drawn from the time reached; then the step is closed and the state recorded.
template <TrajectorySteps Steps>
void grid_step(RunState& S, Steps& steps) {
  S.H = S.H0;
  // Both comparisons strict; an infinite or NaN instant never falls inside a step.
  if (S.T < S.T1 && S.T1 < S.T + S.H) {
    S.TE = S.T + S.H;
    do {
      S.H = S.T1 - S.T;
      steps.euler(S, StepEnd::switching_instant);
      S.L = S.L1;
      steps.next_switch(S);
    } while (S.T1 < S.TE);
    S.H = S.TE - S.T;
  }
  steps.euler(S, StepEnd::grid_point);
  steps.record(S);
}

// The start of a trajectory, up to its first switching instant.
template <TrajectorySteps Steps>
void start_trajectory(RunState& S, Steps& steps) {
  S.T = 0.0;
  steps.start(S);
  steps.next_switch(S);
}

template <TrajectorySteps Steps>
void run_trajectory(RunState& S, Steps& steps) {
  start_trajectory(S, steps);
  for (S.JJ = 2; S.JJ <= S.NTIME1; ++S.JJ) grid_step(S, steps);
}

// The state Y of a trajectory in structure L at grid point JJ enters the occupation count and, at
// histogram instants, the histograms: at JJ = 1 instant 1, later the instants ISS = 2..ITP with
// NP(ISS) = JJ. These are exact counts, which may be added up in any order.
inline void count_state(RunState& S, int L, int JJ, const double* Y) {
  S.TTNL(L, JJ) = S.TTNL(L, JJ) + 1.0;
  if (JJ == 1) {
    GIST(S.NS, S.LK1, S.NSE, S.ITP, L, 1, Y, S.SE1.data, S.P.data);
    return;
  }
  for (int ISS = 2; ISS <= S.ITP; ++ISS)
    if (JJ == S.NP(ISS)) GIST(S.NS, S.LK1, S.NSE, S.ITP, L, ISS, Y, S.SE1.data, S.P.data);
}

// The same state enters the moment sums too, whose rounding depends on the order of trajectories.
void record_state(RunState& S, int L, int JJ, const double* Y);

// The trajectory carried out by the system's routines on S: HAC, PUS_VY and EILER on the
// generator digits N0..N9, the records straight into the accumulators.
struct SystemSteps {
  void start(RunState& S);
  void next_switch(RunState& S);
  void euler(RunState& S, StepEnd);
  void record(RunState& S) { record_state(S, S.L, S.JJ, S.Y.data); }
};

inline void run_trajectory(RunState& S) {
  SystemSteps steps;
  run_trajectory(S, steps);
}

inline void grid_step(RunState& S) {
  SystemSteps steps;
  grid_step(S, steps);
}

}  // namespace rsmc
