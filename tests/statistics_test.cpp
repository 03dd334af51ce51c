// The estimates of short runs, by both engines, against values found without the simulation: the initial
// distribution, the moments that the Euler recursion gives without switching, and the structure
// probabilities of the switching rule solved as integral equations. A change of the model that the
// simulation carries out rightly keeps these within their errors; a wrong one does not.
//
// Tolerances: a run's seed is fixed, so each check gives the same result every time; a right model
// could still put an estimate beyond the tolerance by chance. Each check takes the largest error
// over the 101 grid points, relative to its standard error; the estimates at neighbouring points
// come from the same trajectories and move together, so this is about the largest of a few
// independent normal deviations, which exceeds 4.5 with probability below 1e-4 (the largest here
// is 2.6). Faults show far beyond it: a switching law above its constant rate by a tenth moves
// P(L = 2) by 6 standard errors, an initial mean off by 0.05 moves the initial moments by 8, a
// forcing off by 3 % in one of the two Euler steps moves the means by 17, a noise doubled moves
// Y1^2 + Y2^2 by 22.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine_fast/fast_engine.h"
#include "engine_system/block_loop.h"
#include "input/model_file.h"
#include "model/coefficients.h"
#include "model/pus_vy.h"
#include "run/finish_estimates.h"
#include "run/start_up.h"
#include "engine_system/trajectory_loop.h"
#include "oracle.h"
#include "test_support.h"

namespace rsmc::test {
namespace {

constexpr int kTrajectories = 20000;
constexpr double kMostStandardErrors = 4.5;

// The reference solutions' own grid: some 500 steps over the horizon, a whole number of them in
// each of the run's grid steps, so that every grid instant is one of the solution's nodes.
struct SolutionGrid {
  int per_grid_step;
  int steps;
};

SolutionGrid solution_grid(const RunState& S) {
  const int per_grid_step = (500 + S.NSTEP - 1) / S.NSTEP;
  return {per_grid_step, per_grid_step * S.NSTEP};
}

// The probability of each structure at the grid's instants under the rule of S, from the oracle.
// Under the system's rule a structure L entered at time s is left at the rate q(L, j, s) towards
// j, frozen at s, since the candidates are drawn at the constant rates V and accepted with the law
// taken at the time of the call that draws them: the renewal equations. With the laws taken at the
// candidate instant the rates vary with the time itself: the Markov chain's ODE.
std::vector<std::array<double, 3>> structure_probabilities(const RunState& S, bool at_candidate,
                                                           const oracle::Rates& q) {
  const SolutionGrid grid = solution_grid(S);
  double p0[kStructures] = {};
  p0[kInitialStructure - 1] = 1.0;
  const auto solution = at_candidate ? oracle::candidate_probabilities(kStructures, p0, q, S.TOUT, grid.steps)
                                     : oracle::entry_probabilities(kStructures, p0, q, S.TOUT, grid.steps);
  std::vector<std::array<double, 3>> P;
  for (int g = 0; g < S.NTIME1; ++g) {
    const std::vector<double>& at = solution[static_cast<std::size_t>(g) * grid.per_grid_step];
    P.push_back({at[0], at[1], at[2]});
  }
  return P;
}

// The largest deviation of an estimate from its expected value over the grid, in standard errors.
// The run's sums carry rounding errors of about 1e-13 even where no noise enters.
struct Worst {
  double z = 0.0;
  int m = 0;
  void see(double estimate, double expected, double standard_error, int at) {
    const double r = std::abs(estimate - expected) / (standard_error + 1e-11);
    if (!(r <= z)) z = r, m = at;
  }
};

// Without switching the Euler step of each oscillator (components p and v = p + 1, noise intensity
// sigma) is linear, Y' = A Y + b(t) + sqrt(h)·sigma·psi·e_v with A = [[1, h], [-h, 1]] and b the
// forcing h·g on v, so the means m and R = Yp^2 + Yv^2 of the next grid point follow from this one:
//   m' = A m + b,   R' = (1 + h^2) R + h^2 g^2 + 2hg·m_v - 2h^2 g·m_p + h sigma^2.
// The run's own estimates at grid point 1 start the recursion, and its estimated means enter R's,
// so that the sampling error of the initial states, by far the largest, cancels: what the run may
// still differ by is its noise, whose variances follow alongside (those of R bounded from above).
void check_without_switching(const RunState& S, const Estimates& E) {
  const double n = S.NTRAJ;
  const double h = S.H0;
  const int all = kSlots;
  const double sigmas[2] = {kNoise2, kNoise4};
  for (int o = 0; o < 2; ++o) {
    const int p = 2 * o + 1;
    const int v = p + 1;
    const double sigma = sigmas[o];
    double mp = E.YM(p, all, 1), mv = E.YM(v, all, 1), R = E.YD(p, all, 1) + E.YD(v, all, 1);
    double cpp = 0.0, cpv = 0.0, cvv = 0.0, cR = 0.0;  // the variances of the run's differences
    Worst wp, wv, wR;
    for (int m = 1; m < S.NTIME1; ++m) {
      const double t = (m - 1) * h;
      const double g = forcing(S.model, kInitialStructure, std::cos(t), std::sin(t));
      const double Yp = E.YM(p, all, m), Yv = E.YM(v, all, m);
      R = (1 + h * h) * R + h * h * g * g + 2 * h * g * Yv - 2 * h * h * g * Yp + h * sigma * sigma;
      const double X = std::sqrt(E.YD(v, all, m)) + h * std::sqrt(E.YD(p, all, m)) + h * std::abs(g);
      cR = (1 + h * h) * (1 + h * h) * cR + (4 * h * sigma * sigma * X * X + 2 * h * h * std::pow(sigma, 4)) / n;
      const double next_mp = mp + h * mv, next_mv = mv - h * mp + h * g;
      mp = next_mp, mv = next_mv;
      const double next_cpp = cpp + 2 * h * cpv + h * h * cvv;
      const double next_cpv = cpv + h * cvv - h * cpp - h * h * cpv;
      const double next_cvv = cvv - 2 * h * cpv + h * h * cpp + h * sigma * sigma / n;
      cpp = next_cpp, cpv = next_cpv, cvv = next_cvv;
      wp.see(E.YM(p, all, m + 1), mp, std::sqrt(cpp), m + 1);
      wv.see(E.YM(v, all, m + 1), mv, std::sqrt(cvv), m + 1);
      wR.see(E.YD(p, all, m + 1) + E.YD(v, all, m + 1), R, std::sqrt(cR), m + 1);
    }
    EXPECT_LE(wp.z, kMostStandardErrors) << "mean of Y" << p << ", worst at grid point " << wp.m;
    EXPECT_LE(wv.z, kMostStandardErrors) << "mean of Y" << v << ", worst at grid point " << wv.m;
    EXPECT_LE(wR.z, kMostStandardErrors) << "Y" << p << "^2 + Y" << v << "^2, worst at grid point " << wR.m;
  }
}

struct Case {
  std::string name;
  bool start_up_rates;  // otherwise RATES, (i, j, V(i,j)) for each switch that may occur
  SwitchingRule intens;
  std::vector<std::array<double, 3>> rates;
  std::uint32_t stream = 0;
  double step = 0.01;
  double horizon = 1.0;
  const char* model_file = nullptr;  // a model file's text, in force for the case
  double rate12 = 0.0;               // and its constant rate of 1 -> 2, which start-up must take
};

// Two ways out of structure 1, and a way back from each: the switches' laws are those of the file
// whatever their constant rates, which differ between the two files (each law within its rate).
constexpr const char* kTwoWaysOut =
    "[[law]]\nfrom = 1\nto = 2\nrate = 2.0\namplitude = 0.6\ndecay = 1.0\n"
    "[[law]]\nfrom = 1\nto = 3\nrate = 0.5\namplitude = 0.4\ndecay = 0.0\n"
    "[[law]]\nfrom = 2\nto = 1\nrate = 0.6\namplitude = 0.6\ndecay = 0.5\n"
    "[[law]]\nfrom = 3\nto = 1\nrate = 1.0\namplitude = 0.8\ndecay = 0.0\n";
constexpr const char* kTwoWaysOutOtherRates =
    "[[law]]\nfrom = 1\nto = 2\nrate = 0.6\namplitude = 0.6\ndecay = 1.0\n"
    "[[law]]\nfrom = 1\nto = 3\nrate = 3.0\namplitude = 0.4\ndecay = 0.0\n"
    "[[law]]\nfrom = 2\nto = 1\nrate = 0.6\namplitude = 0.6\ndecay = 0.5\n"
    "[[law]]\nfrom = 3\nto = 1\nrate = 1.0\namplitude = 0.8\ndecay = 0.0\n";

// The fast engine keeps the tables, for which it simulates Y3 and Y4 too.
std::unique_ptr<RunState> model(const Case& c, Engine engine) {
  RunOptions config{.trajectories = kTrajectories,
                   .stream = c.stream,
                   .step = c.step,
                   .horizon = c.horizon,
                   .switching = c.intens,
                   .engine = engine,
                   .tables = engine == Engine::fast};
  if (c.model_file) {
    TempDir dir;
    write_file(dir / "m.toml", c.model_file);
    config.model = *system_form(read_model_file((dir / "m.toml").string(), c.horizon, c.step).linear);
  }
  auto S = start_up(config);
  if (!c.start_up_rates) set_rates(*S, c.rates);
  return S;
}

void check_estimates(const RunState& S, const Estimates& E) {
  const double n = S.NTRAJ;
  const int all = kSlots;

  Worst initial;
  for (int k = 1; k <= 4; ++k) {
    const double mu = kInitialMean[k - 1];
    initial.see(E.YM(k, all, 1), mu, 1.0 / std::sqrt(n), k);
    initial.see(E.YD(k, all, 1), mu * mu + 1.0, std::sqrt((2.0 + 4.0 * mu * mu) / n), k);
  }
  EXPECT_LE(initial.z, kMostStandardErrors) << "initial moments, component " << initial.m;

  // Candidates at the rate V(i,i), aimed at j with probability V(i,j)/V(i,i) and, unless every
  // candidate counts, accepted with probability VLR/V(i,j): the switch i -> j at the rate of its
  // law VLR, taken at time s, whatever the constant rates.
  const auto q = [&](int i, int j, double s) {
    if (S.INTENS == SwitchingRule::constant_rates || S.V(i, j) == 0.0) return S.V(i, j);
    double VVV;
    VLR(S.model, kStructures, i, j, s, VVV);
    return VVV;
  };
  const auto P = structure_probabilities(S, S.INTENS == SwitchingRule::at_candidate, q);
  for (int j = 1; j <= kStructures; ++j) {
    Worst w;
    for (int m = 1; m <= S.NTIME1; ++m) {
      const double p = P[m - 1][j - 1];
      // The solution's own error, below 1e-9, kept apart from the standard error where p is 0.
      w.see(E.PL(j, m), p, std::sqrt(std::max(p * (1.0 - p), 0.0) / n) + 1e-9, m);
    }
    EXPECT_LE(w.z, kMostStandardErrors) << "P(L = " << j << "), worst at grid point " << w.m;
  }

  if (S.V(kInitialStructure, kInitialStructure) == 0.0) check_without_switching(S, E);
}

// The two rules differ by a factor of two in P(L = 2) at t = 1: 0.17716 under the system's rule
// (its renewal solution), 0.0817 with the laws taken at the candidate instants.
TEST(Statistics, TheSwitchingRulesSolvedWithoutTheSimulation) {
  auto S = start_up();
  const auto q = [&](int i, int j, double s) {
    double VVV;
    VLR(S->model, kStructures, i, j, s, VVV);
    return VVV;
  };
  EXPECT_NEAR(structure_probabilities(*S, false, q).back()[1], 0.17716, 5e-5);
  EXPECT_NEAR(structure_probabilities(*S, true, q).back()[1], 0.0817, 5e-5);
}

TEST(Statistics, EstimatesAgreeWithValuesFoundWithoutTheSimulation) {
  const Case cases[] = {
      {"the system", true, SwitchingRule::at_entry, {}},
      {"no switching", false, SwitchingRule::at_entry, {}},
      {"constant rates, three structures", false, SwitchingRule::constant_rates, {{1, 2, 3.0}, {1, 3, 1.0}, {2, 1, 2.0}, {2, 3, 2.0}, {3, 1, 4.0}}},
      {"the system, stream 1", true, SwitchingRule::at_entry, {}, 1},
      {"the laws taken at the candidate instant", true, SwitchingRule::at_candidate, {}},
      {"no switching, half the step and twice the horizon", false, SwitchingRule::at_entry, {}, 0, 0.005, 2.0},
      // Structures entered late find their laws all but vanished: many searches give up beyond the
      // horizon, which must leave every trajectory as it is.
      {"the system over three times its horizon", true, SwitchingRule::at_entry, {}, 0, 0.01, 3.0},
      {"a model file's rates and laws", true, SwitchingRule::at_entry, {}, 0, 0.01, 1.0,
       "[[law]]\nfrom = 1\nto = 2\nrate = 0.8\namplitude = 0.5\ndecay = 1.0\n"
       "[[law]]\nfrom = 2\nto = 1\nrate = 0.6\namplitude = 0.6\ndecay = 0.5\n", 0.8},
      {"two ways out", true, SwitchingRule::at_entry, {}, 0, 0.01, 1.0, kTwoWaysOut, 2.0},
      {"two ways out, other rates", true, SwitchingRule::at_entry, {}, 0, 0.01, 1.0, kTwoWaysOutOtherRates, 0.6},
      {"two ways out, the laws taken at the candidate instant", true, SwitchingRule::at_candidate, {}, 0, 0.01, 1.0,
       kTwoWaysOutOtherRates, 0.6},
  };
  enum Loop { plain, blocks, fast_engine };
  for (const Case& c : cases) {
    for (const Loop loop : {plain, blocks, fast_engine}) {
      SCOPED_TRACE(c.name + (loop == plain ? ", plain loop" : loop == blocks ? ", block loop on 2 threads" : ", fast engine"));
      auto S = model(c, loop == fast_engine ? Engine::fast : Engine::system);
      if (c.model_file) {
        ASSERT_EQ(S->V(1, 2), c.rate12) << "the file's rate in force";
      }
      testing::internal::CaptureStdout();
      if (loop == plain)
        trajectory_loop(*S);
      else if (loop == blocks)
        block_trajectory_loop(*S, 2);
      else
        fast_trajectory_loop(*S, 2);
      testing::internal::GetCapturedStdout();
      check_estimates(*S, *finish_estimates(*S));
    }
  }
}

}  // namespace
}  // namespace rsmc::test
