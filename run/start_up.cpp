#include "run/start_up.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/coefficients.h"

namespace rsmc {

int grid_steps(double step, double horizon) {
  const double quotient = horizon / step;
  const double nearest = std::nearbyint(quotient);
  return std::abs(quotient - nearest) <= kGridTolerance * nearest ? static_cast<int>(nearest)
                                                                  : static_cast<int>(quotient);
}

double grid_end(double step, int steps) {
  double t = 0.0;
  for (int k = 0; k < steps; ++k) t = t + step;
  return t;
}

std::string check_grid(double step, double horizon) {
  if (!(step > 0.0) || !std::isfinite(step)) return "the step must be a positive number";
  if (!(horizon > 0.0) || !std::isfinite(horizon)) return "the horizon must be a positive number";
  const double quotient = horizon / step;
  if (!(quotient < 10000.5)) return "more than 10000 steps to the horizon";
  const int n = grid_steps(step, horizon);
  if (n < 10 || n % 10 != 0 || std::abs(quotient - n) > kGridTolerance * n) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.17g", quotient);
    return std::string("the horizon is not a whole multiple of ten steps (horizon/step = ") + digits + ")";
  }
  return {};
}

std::string check_work(const Model& model, double horizon) {
  double most = 0.0;
  int from = 0;
  for (int i = 1; i <= kStructures; ++i) {
    double total = 0.0;
    for (int n = 0; n < model.law_count; ++n)
      if (model.laws[n].from == i) total += model.laws[n].rate;
    if (total > most) most = total, from = i;
  }
  const double candidates = most * horizon;
  if (!(candidates > kMostCandidates)) return {};
  char text[200];
  std::snprintf(text, sizeof text,
                "a trajectory would draw about %.3g switching candidates (the total rate %.6g out of structure %d "
                "times the horizon %.6g), more than the %.0e a run allows",
                candidates, most, from, horizon, kMostCandidates);
  return text;
}

std::string check_work(const LinearModel& model, double horizon) {
  double most = 0.0;
  int from = 0;
  for (int k = 1; k <= model.K; ++k) {
    double total = 0.0;
    for (int j = 1; j <= model.K; ++j)
      if (j != k) total += model.switch_law(k, j).bound;
    if (total > most) most = total, from = k;
  }
  const double candidates = most * horizon;
  if (!(candidates > kMostCandidates)) return {};
  char text[240];
  std::snprintf(text, sizeof text,
                "a trajectory would draw about %.3g switching candidates (the total bound %.6g out of structure %s "
                "times the horizon %.6g), more than the %.0e a run allows",
                candidates, most, model.structure_name[from - 1], horizon, kMostCandidates);
  return text;
}

namespace {

// What a trajectory draws at most: switching candidates, at the largest total rate out of a
// structure, and switches, at the largest total of the laws out of one, both a unit of time.
struct SwitchingRates {
  double candidates = 0.0;
  double switches = 0.0;
};

SwitchingRates switching_rates(const RunOptions& o) {
  SwitchingRates most;
  if (o.general) {
    for (int k = 1; k <= o.linear.K; ++k) {
      SwitchingRates out;
      for (int j = 1; j <= o.linear.K; ++j)
        if (j != k) out.candidates += o.linear.switch_law(k, j).bound, out.switches += o.linear.switch_law(k, j).most(o.horizon);
      most.candidates = std::max(most.candidates, out.candidates), most.switches = std::max(most.switches, out.switches);
    }
    return most;
  }
  for (int i = 1; i <= kStructures; ++i) {
    // A law of the system's form never grows: it is at most its amplitude.
    SwitchingRates out;
    for (int n = 0; n < o.model.law_count; ++n)
      if (o.model.laws[n].from == i) out.candidates += o.model.laws[n].rate, out.switches += o.model.laws[n].amplitude;
    most.candidates = std::max(most.candidates, out.candidates), most.switches = std::max(most.switches, out.switches);
  }
  return most;
}

// The costs of a trajectory's work on one core, in nanoseconds. A grid step of the system's form
// took 6.1 ns on the system engine (1.9 on the fast one); one of a linear model of n components
// and r noises 41, 54 and 96 ns for n = 2, 4, 8 and r = 1, and 166 (Euler) and 147 (exact) for
// n = r = 8. A candidate turned down took 16 to 25 ns; a switch, with the step it splits, 128 to
// 153 ns under Euler steps for n = 2 to 8, and 263 to 1380 ns with the exact transition.
constexpr double kSystemStepNs = 10.0;
constexpr double kCandidateNs = 25.0;
double linear_step_ns(int n, int r) { return 40.0 + n * (n + r); }
double switch_ns(bool exact, int n) { return exact ? 300.0 + 150.0 * n : 110.0 + 6.0 * n; }

}  // namespace

namespace {

// The trajectories of the rank with the most segments, the first, among RANKS.
double busiest_rank_trajectories(const RunOptions& o, int ranks) {
  const std::int64_t segments = (o.trajectories + o.segment_size - 1) / o.segment_size;
  const std::int64_t most = (segments + ranks - 1) / ranks;
  return static_cast<double>(std::min(o.trajectories, most * o.segment_size));
}

}  // namespace

double expected_seconds(const RunOptions& o, int threads, int ranks) {
  const SwitchingRates rates = switching_rates(o);
  const int n = o.general ? o.linear.n : kComponents;
  const double step_ns = o.general ? linear_step_ns(o.linear.n, o.linear.r) : kSystemStepNs;
  const double per_trajectory = grid_steps(o.step, o.horizon) * step_ns + rates.candidates * o.horizon * kCandidateNs +
                                rates.switches * o.horizon * switch_ns(o.scheme == Scheme::exact, n);
  return per_trajectory * 1e-9 * busiest_rank_trajectories(o, std::max(ranks, 1)) / std::max(threads, 1);
}

std::string check_run_time(const RunOptions& o, int threads, int ranks) {
  const double seconds = expected_seconds(o, threads, ranks);
  if (!(seconds > kMostRunSeconds)) return {};
  const SwitchingRates rates = switching_rates(o);
  char machines[64];
  if (ranks > 1)
    std::snprintf(machines, sizeof machines, "%d ranks of %d thread%s each", ranks, threads, threads == 1 ? "" : "s");
  else
    std::snprintf(machines, sizeof machines, "%d thread%s of this machine", threads, threads == 1 ? "" : "s");
  char text[352];
  std::snprintf(text, sizeof text,
                "the run would take about %.3g %s on %s (%lld trajectories of %d steps, "
                "each drawing about %.3g switching candidates and at most %.3g switches), more than a day; "
                "--long-run runs it",
                seconds >= 2 * 86400.0 ? seconds / 86400.0 : seconds / 3600.0, seconds >= 2 * 86400.0 ? "days" : "hours",
                machines, static_cast<long long>(o.trajectories), grid_steps(o.step, o.horizon),
                rates.candidates * o.horizon, rates.switches * o.horizon);
  return text;
}

void total_rates(RunState& S) {
  for (int i = 1; i <= kStructures; ++i) {
    S.V(i, i) = 0.0;
    for (int j = 1; j <= kStructures; ++j)
      if (j != i) S.V(i, i) = S.V(i, i) + S.V(i, j);
  }
}

// The parameters in the order of start-up; the arrays' values in the constructor's body.
RunState::RunState(const RunOptions& config)
    : NTRAJ(config.trajectories),
      INTENS(config.switching),
      H0(config.step),
      TOUT(config.horizon),
      NSTEP(grid_steps(H0, TOUT)),
      NTIME1(NSTEP + 1),
      KSTREAM(config.stream),
      TABLES(config.tables),
      model(config.model),
      sums(NTIME1, TABLES),
      ENGINE(config.engine),
      SEGLEN(config.segment_size),
      GENERAL(config.general),
      linear(config.linear),
      densities(config.densities),
      SCHEME(config.scheme) {
  if (GENERAL)
    sums.size_linear(linear.n, linear.K, NTIME1, densities.count, densities.instants, densities.cells, TABLES);
  N0 = 1;

  // The constant rate of each switch bounds its law, so that accepting a candidate with the
  // probability law/rate is possible at every time.
  for (int n = 0; n < model.law_count; ++n) V(model.laws[n].from, model.laws[n].to) = model.laws[n].rate;
  total_rates(*this);

  // Each edge is the running sum of the previous one and the width, so the edges carry its
  // rounding: SE1(k,51) is 2.47e-15, not 0, and SE1(k,101) lies just above 4.
  for (int k = 1; k <= kComponents; ++k) {
    HSE1(k) = 0.08;
    SE1(k, 1) = -4.0;
    for (int l = 1; l <= kCells; ++l) SE1(k, l + 1) = SE1(k, l) + HSE1(k);
  }

  tr.H = H0;
  for (int i = 1; i <= kInstants - 1; ++i) NP(i + 1) = (i * NSTEP) / (kInstants - 1) + 1;
  NP(1) = 1;
}

std::unique_ptr<RunState> start_up(const RunOptions& options) { return std::make_unique<RunState>(options); }

}  // namespace rsmc
